#!/usr/bin/env bash
# Starts a local FTP server with a small sample web site, for trying Quarn out.
# Stop it with Ctrl+C; the sample site is removed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test

# Quarn always connects to port 21, the FTP port, which only root may open.
port=21
if [ "$(id -u)" -ne 0 ]; then
  echo "The demo server listens on port 21; run this script as root." >&2
  exit 1
fi
user=demo
password=${DEMO_PASSWORD:-demo}
site=$(mktemp -d /tmp/quarn-demo.XXXXXX)
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$site"
}
trap stop EXIT
trap 'exit 0' INT TERM HUP

mkdir -p "$site/htdocs/images" "$site/htdocs/css" "$site/htdocs/docs/archiv"
cat > "$site/htdocs/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Beispielseite</title>
<link rel="stylesheet" href="css/style.css"></head>
<body><h1>Willkommen</h1><p>Eine kleine Beispielseite zum Ausprobieren von Quarn.</p>
<img src="images/logo.ppm" alt="Logo"></body></html>
HTML
printf 'body { font-family: sans-serif; }\nh1 { color: #335; }\n' > "$site/htdocs/css/style.css"
printf 'Über uns\n========\n\nWir pflegen diese Seite mit Quarn.\n' > "$site/htdocs/docs/über uns.txt"
printf 'Alte Meldung vom letzten Jahr.\n' > "$site/htdocs/docs/archiv/2025.txt"
{ printf 'P6\n64 64\n255\n'; head -c $((64 * 64 * 3)) /dev/urandom; } > "$site/htdocs/images/logo.ppm"
head -c 20000000 /dev/urandom > "$site/htdocs/docs/grosse datei.bin"

cat <<INFO
Quarn demo server
  Host:      127.0.0.1
  Name:      $user
  Passwort:  $password
  Web root:  /htdocs
In Quarn: type a profile name (e.g. "Demo") into "Profil", fill Host, Name and Passwort,
and click "Verbinden"; double-click "[htdocs]". Data connections are slowed down to about
2 MB/s, so that "abbrechen" can stop the download of "docs/grosse datei.bin" (20 MB) in time.
Press Ctrl+C here to stop the server.
INFO

/usr/bin/python3 - "$site" "$port" "$user" "$password" <<'PY' &
import signal
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

site, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, site, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(30000, 30100)
dtp = ThrottledDTPHandler
dtp.read_limit = dtp.write_limit = 2 * 1024 * 1024
handler.dtp_handler = dtp
server = FTPServer(("127.0.0.1", port), handler)
try:
    server.serve_forever()
except (KeyboardInterrupt, SystemExit):
    pass
finally:
    server.close_all()
PY
server=$!
wait "$server" || true
server=
