-- lighttpd: a diary save while the site has no editor password is refused with the page kept beside this script.
lighty.header["Content-Type"] = "text/html"
lighty.content = { { filename = lighty.env["physical.doc-root"] .. "/../conf/diary-closed.html" } }
return 403
