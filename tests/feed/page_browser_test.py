#!/usr/bin/python3
"""The feed's page in a real browser: headless chromium loads it, no request
leaves the page's origin, a recording plays in the page (its currentTime
advances) and the browser's range request for it is answered with 206.

  page_browser_test.py fixture FIXTURE_PROGRAM   the page as feed_page_fixture
                                                 writes it, from a small server
                                                 of this script's own
  page_browser_test.py program PROGRAM FIXTURE_PROGRAM
                                                 the page from the program's own
                                                 feed server: a headless
                                                 scheduler with the feed on, in
                                                 a folder whose history holds a
                                                 recording
Every wait is bounded; the whole run ends by itself within RUN_BOUND_S.
"""

import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

RUN_BOUND_S = 150
CHROMEDRIVER = "/usr/bin/chromedriver"
TITLE = "Ketrim </li><script>document.title='broken'</script>"


def slot():
    try:
        value = int(os.environ.get("MMS_TEST_SLOT", "0"))
    except ValueError:
        value = 0
    return value if 0 <= value <= 255 else 0


# The table's group 12 (tests/test_addresses.h): hosts 1 - 2.
def address(host):
    return "127.%d.12.%d" % (slot(), host)


def fail(text):
    print("page_browser_test: FAILED: " + text, file=sys.stderr)
    sys.exit(1)


def wait_for(what, bound_s, step_s=0.1):
    """Calls what until it gives a true value or bound_s pass; gives the last value."""
    end = time.monotonic() + bound_s
    while True:
        value = what()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step_s)


def make_recording(path):
    """Twenty seconds of a sine as MP3, made by Debian's ffmpeg."""
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=20", "-ac", "2", "-ar", "48000", "-b:a", "128k",
                    "-y", path], check=True, timeout=60)


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """/k/ is the page, /k/files/NAME a file of the folder, with one range."""

    folder = ""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, body):
        if self.path == "/k/":
            self.send_bytes(200, "text/html; charset=utf-8", open(os.path.join(self.folder, "page.html"), "rb").read(),
                            body)
            return
        match = re.fullmatch(r"/k/files/([0-9a-z]+\.mp3)", self.path)
        if not match:
            self.send_bytes(404, "text/plain", b"not found\n", body)
            return
        data = open(os.path.join(self.folder, match.group(1)), "rb").read()
        wanted = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
        if not wanted or wanted.group(1) == wanted.group(2) == "":
            self.send_bytes(200, "audio/mpeg", data, body)
            return
        if wanted.group(1) == "":
            first, last = max(0, len(data) - int(wanted.group(2))), len(data) - 1
        else:
            first = int(wanted.group(1))
            last = min(int(wanted.group(2)), len(data) - 1) if wanted.group(2) else len(data) - 1
        if first >= len(data) or first > last:
            self.send_bytes(416, "text/plain", b"", body, {"Content-Range": "bytes */%d" % len(data)})
            return
        self.send_bytes(206, "audio/mpeg", data[first:last + 1], body,
                        {"Content-Range": "bytes %d-%d/%d" % (first, last, len(data))})

    def send_bytes(self, status, kind, data, body, more=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Accept-Ranges", "bytes")
        for name, value in (more or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if body:
            try:
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the browser has what it wanted of it


def start_fixture(fixture_program, work):
    """The page of one recording, written by the program's own page code and
    served by RangeHandler; gives the page's address."""
    recording = os.path.join(work, "0123abcd.mp3")
    make_recording(recording)
    subprocess.run([fixture_program, "page", os.path.join(work, "page.html"), recording, TITLE], check=True, timeout=30)
    RangeHandler.folder = work
    server = http.server.ThreadingHTTPServer((address(1), 0), RangeHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://%s:%d/k/" % server.server_address


FEED_PORT = 18420


def run(args, bound_s=30):
    return subprocess.run(args, check=True, timeout=bound_s, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True).stdout


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            return reply.status == 200
    except (urllib.error.URLError, OSError):
        return False


def start_program(program, fixture_program, work, children):
    """A headless scheduler with the feed on, in a folder of no schedules
    whose history holds one complete recording; gives the page's address
    as the feed command prints it."""
    folder = os.path.join(work, "folder")
    os.mkdir(folder)
    with open(os.path.join(folder, "MmsScheduler.conf"), "w") as conf:
        conf.write("feed_address = %s:%d\n" % (address(2), FEED_PORT))
    for _ in range(4):  # the built-in schedules: none may start while the test runs
        run([program, "--dir", folder, "remove", "1"])
    recording = os.path.join(folder, "Ketrim 2026-12-25.mp3")
    make_recording(recording)
    run([fixture_program, "history", folder, recording, TITLE])
    lines = run([program, "--dir", folder, "feed"]).splitlines()
    page = [line.split()[-1] for line in lines if line.startswith("page ")]
    if len(page) != 1:
        fail("the feed command names no page: %r" % lines)
    out = open(os.path.join(work, "program.out"), "w")
    children.append(subprocess.Popen([program, "--headless", "--dir", folder], stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT))
    if not wait_for(lambda: answers(page[0]) or children[-1].poll() is not None, 30, 0.2) or not answers(page[0]):
        fail("the program's feed server does not give the page at %s:\n%s" %
             (page[0], open(os.path.join(work, "program.out")).read()))
    return page[0]


def stop(children):
    for child in children:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait(timeout=10)


def open_browser():
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 # Plays with no user gesture and with no sound card: a fake audio sink.
                 "--autoplay-policy=no-user-gesture-required", "--disable-audio-output",
                 # Nothing of the browser's own that would make a request of its own.
                 "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-extensions",
                 "--window-size=400,800"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(10)
    return driver


def network_events(driver):
    """The browser's Network.* events since they were last read."""
    events = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"].startswith("Network."):
            events.append(message)
    return events


def check_page(driver, page):
    origin = re.match(r"https?://[^/]+", page).group(0)
    events = []
    driver.get(page)
    if driver.title != "MmsScheduler":
        fail("the page's title is %r: a crafted recording title broke it" % driver.title)
    audios = driver.find_elements(By.TAG_NAME, "audio")
    if len(audios) != 1:
        fail("%d audio elements in the page" % len(audios))
    audio = audios[0]
    # The player's own play button, at the left of its controls.
    ActionChains(driver).move_to_element_with_offset(audio, -audio.size["width"] // 2 + 20, 0).click().perform()
    started = wait_for(lambda: driver.execute_script("return !arguments[0].paused", audio), 10)
    if not started:
        fail("a click on the player's play button did not start it")
    played = wait_for(lambda: driver.execute_script("return arguments[0].currentTime", audio) >= 1.0, 40, 0.25)
    at = driver.execute_script("return [arguments[0].currentTime, arguments[0].error && arguments[0].error.message]",
                               audio)
    if not played:
        fail("the recording does not play: currentTime %r, error %r" % (at[0], at[1]))
    events += network_events(driver)
    urls = [e["params"]["request"]["url"] for e in events if e["method"] == "Network.requestWillBeSent"]
    if not urls:
        fail("the browser's log holds no request")
    # data: addresses leave nothing: the player's own icons are drawn from them.
    outside = [u for u in urls if not (u == origin or u.startswith(origin + "/") or u.startswith("data:"))]
    if outside:
        fail("requests left the page's origin: %r" % outside)
    media = [e["params"]["response"] for e in events
             if e["method"] == "Network.responseReceived" and "/files/" in e["params"]["response"]["url"]]
    ranged = [r for r in media if r["status"] == 206]
    if not ranged:
        fail("no range request answered with 206: %r" % [(r["url"], r["status"]) for r in media])
    print("page_browser_test: %d requests, all from %s; played to %.1f s; %d answered with 206" %
          (len(urls), origin, at[0], len(ranged)))


def main():
    signal.alarm(RUN_BOUND_S)  # a hang anywhere ends the run
    fixture = len(sys.argv) == 3 and sys.argv[1] == "fixture"
    if not fixture and not (len(sys.argv) == 4 and sys.argv[1] == "program"):
        print(__doc__, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="mms-page-browser.")
    driver = None
    children = []
    try:
        page = start_fixture(sys.argv[2], work) if fixture else start_program(sys.argv[2], sys.argv[3], work, children)
        driver = open_browser()
        check_page(driver, page)
    finally:
        if driver is not None:
            driver.quit()
        stop(children)
        shutil.rmtree(work, ignore_errors=True)
    print("page_browser_test: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
