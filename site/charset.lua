-- lighttpd mod_magnet: names Shift_JIS on text/html and text/plain responses that carry no charset.
-- The pages declare only "x-sjis", which browsers do not read; images and explicit charsets stay as they are.
local content_type = lighty.r.resp_header["Content-Type"]
if content_type then
  local lower = content_type:lower()
  if (lower:find("^%s*text/html") or lower:find("^%s*text/plain")) and not lower:find("charset=", 1, true) then
    lighty.r.resp_header["Content-Type"] = content_type .. "; charset=Shift_JIS"
  end
end
return 0
