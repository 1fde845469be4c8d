-- lighttpd: at most a few password checks a second from one address, so that strangers guessing the editor password cannot hold lighttpd's one process; the others get 429 before any check.
local per_second = 20
local seen = package.loaded.quorel_editor_rate or { second = 0, counts = {} }
package.loaded.quorel_editor_rate = seen
local now = os.time()
if seen.second ~= now then
  seen.second = now
  seen.counts = {}
end
local address = lighty.r.req_attr["request.remote-addr"] or ""
local count = (seen.counts[address] or 0) + 1
seen.counts[address] = count
if count > per_second then
  lighty.r.resp_header["Retry-After"] = "1"
  return 429
end
return 0
