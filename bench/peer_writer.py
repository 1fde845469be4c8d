#!/usr/bin/python3
# The database writers' peer: a Python CGI script making one writer's insert (named by the query) with the same SQLite settings.
import os, sqlite3, sys, time, urllib.parse

which = os.environ.get("QUERY_STRING", "")
length = int(os.environ.get("CONTENT_LENGTH") or 0)
form = dict(urllib.parse.parse_qsl(sys.stdin.buffer.read(length).decode("latin-1"), encoding="latin-1"))
now = time.strftime("%Y-%m-%d %H:%M:%S")
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peerdata")
statements = {
    "parlen": ("chat.mdb", "INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES (?, ?, ?, ?)",
               (form.get("name"), form.get("address"), form.get("kakikomi"), now)),
    "parlemo": ("chat.mdb", "INSERT INTO CHAT (Name, address, kakikomi, Time) VALUES (?, ?, ?, ?)",
                (form.get("name"), form.get("address"), form.get("kakikomi"), now)),
    "opinex": ("kansou.mdb", "INSERT INTO KANSOU (Name, Address, kansou, Time) VALUES (?, ?, ?, ?)",
               (form.get("name"), form.get("address"), form.get("kansou"), now)),
    "vistrel": ("log.mdb", "INSERT INTO log VALUES (?, ?, NULL, ?)",
                (now, os.environ.get("REMOTE_ADDR"), os.environ.get("HTTP_USER_AGENT"))),
    "tovask": ("calendar.mdb", "INSERT INTO calendar VALUES (?, ?) ON CONFLICT (Date) DO UPDATE SET caldata = excluded.caldata",
               (form.get("hidden"), form.get("S1"))),
}
file, sql, values = statements[which]
# WAL is set in the file; the busy timeout and synchronous=NORMAL are the programs'.
db = sqlite3.connect(os.path.join(data, file), timeout=10, isolation_level=None)
db.execute("PRAGMA synchronous = NORMAL")
db.execute("BEGIN IMMEDIATE")
db.execute(sql, values)
db.execute("COMMIT")
db.close()
sys.stdout.write("Status: 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><BODY>saved</BODY></HTML>\r\n")
