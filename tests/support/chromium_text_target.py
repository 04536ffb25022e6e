#!/usr/bin/python3
# Chromium showing a page with one autofocused text area, a target for typing tests. The page
# comes from a loopback HTTP server of this script and posts the area's text back to it after
# every change; the text is written to the report file.
#
#   chromium_text_target.py REPORT_FILE [--busy MS] [--address-bar] [--as NAME]
#
# --busy MS       the page keeps busy for MS milliseconds at every Control key pressed in the text
#                 area, so that a paste's V key and its paste come that much later, as on a busy
#                 page
# --address-bar   the report is what the browser's address bar sent: every search it made
#                 (searches go to this script's server, the profile's search engine), appended
# --as NAME       the browser runs under another name and from a folder of its own, as
#                 applications built on Chromium are installed: its executable copied there as
#                 NAME, every other file of its folder linked beside it (the folder goes when this
#                 script ends)
#
# Prints "chromium PID" once the browser runs, "focused" once the page has the focus and its text
# area too, and "ready" once a key typed there reached the text area: a page may show its focus
# before it takes keys (Debian 12's Chromium 150 drops every key until the page first painted).
# Ends the browser when it ends (on SIGTERM too).
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

report_path = sys.argv[1]
busy = int(sys.argv[sys.argv.index("--busy") + 1]) if "--busy" in sys.argv else 0
address_bar = "--address-bar" in sys.argv
name = sys.argv[sys.argv.index("--as") + 1] if "--as" in sys.argv else None
ENGINE = "/usr/lib/chromium"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Tolvane Chromium text target</title></head>
<body>
<textarea id="field" autofocus style="width: 95vw; height: 80vh"></textarea>
<script>
const field = document.getElementById("field");
let sequence = 0;
let sent = null;
function post(path, body) {
  fetch(path, {method: "POST", body: body, headers: {"Content-Type": "text/plain;charset=utf-8"}});
}
function report() {
  if (field.value === sent) return;
  sent = field.value;
  post("/value", ++sequence + "\\n" + field.value);
}
field.addEventListener("input", report);
field.addEventListener("keydown", (event) => {
  if (event.key !== "Control" || !BUSY) return;
  const until = Date.now() + BUSY;
  while (Date.now() < until) {}
});
let focused = false;
let keyed = false;
field.addEventListener("keydown", () => {
  if (!keyed) {
    keyed = true;
    post("/ready", "");
  }
});
setInterval(() => {
  report();
  if (!focused && document.hasFocus() && document.activeElement === field) {
    focused = true;
    post("/focused", "");
  }
}, 50);
</script>
</body></html>
""".replace("BUSY", str(busy)).encode()

SEARCHED = "<!doctype html><title>Tolvane search</title><p>searched</p>".encode()

lock = threading.Lock()
latest = 0
searches = ""
focused = threading.Event()
ready = threading.Event()


def write_report(text):
    temporary = report_path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, report_path)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global searches
        page = PAGE
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/search":
            page = SEARCHED
            with lock:
                searches += urllib.parse.parse_qs(url.query).get("q", [""])[0]
                write_report(searches)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def do_POST(self):
        global latest
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode("utf-8")
        if self.path == "/focused":
            focused.set()
        elif self.path == "/ready":
            ready.set()
        elif self.path == "/value":
            number, _, text = body.partition("\n")
            # Posts may overtake each other: the latest change wins.
            with lock:
                if not address_bar and int(number) > latest:
                    latest = int(number)
                    write_report(text)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


write_report("")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

browser = None
profile = None
folder = None


def end(*_):
    if browser is not None:
        try:
            os.killpg(browser.pid, signal.SIGTERM)
            browser.wait(5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    if profile:
        shutil.rmtree(profile, ignore_errors=True)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)


signal.signal(signal.SIGTERM, end)
profile = tempfile.mkdtemp(prefix="tolvane-chromium-")
if address_bar:
    # The search engine of the address bar: this script's server.
    os.mkdir(os.path.join(profile, "Default"))
    with open(os.path.join(profile, "Default", "Preferences"), "w", encoding="utf-8") as file:
        json.dump(
            {
                "default_search_provider_data": {
                    "template_url_data": {
                        "keyword": "tolvane",
                        "short_name": "Tolvane",
                        "url": "http://127.0.0.1:%d/search?q={searchTerms}"
                        % server.server_address[1],
                        "id": "1",
                        "prepopulate_id": 0,
                        "safe_for_autoreplace": False,
                        "synced_guid": "0a0a0a0a-0000-4000-8000-000000000001",
                    }
                }
            },
            file,
        )
flags = [
    "--no-sandbox",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-gpu",
    "--password-store=basic",
    "--user-data-dir=" + profile,
    "--new-window",
    "http://127.0.0.1:%d/" % server.server_address[1],
]
options = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "start_new_session": True}
if name:
    folder = tempfile.mkdtemp(prefix="tolvane-engine-")
    for entry in os.listdir(ENGINE):
        if entry == "chromium":
            shutil.copy(os.path.join(ENGINE, entry), os.path.join(folder, name))
        else:
            os.symlink(os.path.join(ENGINE, entry), os.path.join(folder, entry))
    browser = subprocess.Popen([os.path.join(folder, name)] + flags, **options)
else:
    browser = subprocess.Popen(["chromium"] + flags, **options)
print("chromium %d" % browser.pid, flush=True)
for event, line in ((focused, "focused"), (ready, "ready")):
    while not event.wait(0.1):
        if browser.poll() is not None:
            end()
    print(line, flush=True)
browser.wait()
end()
