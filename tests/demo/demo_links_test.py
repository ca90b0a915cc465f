#!/usr/bin/env python3
"""Every link and button of the bundled demo leads to a page of the demo.

Reads the addresses from the demo's files: every absolute address in demo/res (the launcher's layout, the game
window's skin, the window configuration) and demo/site, and in the site's pages the href and src of elements,
and the targets of window.open and location changes in inline scripts and handlers. Each must lie on the demo
site's origin (the layout's), and each is fetched from a real server serving demo/site on 127.0.0.1, directly
and through the proxy scripts/run starts for the page's "Use the game proxy": every answer must be 200.
Usage: demo_links_test.py <source tree>
"""
import html.parser
import http.client
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET

# The layout's self-update manifest is no link: a 404 there means "no update".
NOT_LINKS = {"SelfUpdateUrl"}
ABSOLUTE = re.compile(r"https?://[^\s\"'<>)]+")
SCRIPT_TARGETS = [
    re.compile(r"window\.open\(\s*[\"']([^\"']+)[\"']"),
    re.compile(r"location\.(?:assign|replace)\(\s*[\"']([^\"']+)[\"']"),
    re.compile(r"location(?:\.href)?\s*=\s*[\"']([^\"']+)[\"']"),
]
# Plug-in content: the engine shows a placeholder and loads nothing.
PLUGIN_TAGS = {"embed", "object"}


class PageLinks(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []  # (what, address)
        self._tag = None

    def handle_starttag(self, tag, attrs):
        self._tag = tag
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src") and tag not in PLUGIN_TAGS:
                self.found.append(("<%s %s>" % (tag, name), value))
            elif name.startswith("on"):
                self._script("<%s %s>" % (tag, name), value)

    def handle_data(self, data):
        if self._tag == "script":
            self._script("<script>", data)

    def handle_endtag(self, tag):
        self._tag = None

    def _script(self, what, code):
        for pattern in SCRIPT_TARGETS:
            for target in pattern.findall(code):
                self.found.append((what, target))


def xml_links(path):
    """(what, address) of every absolute address in an XML file's attributes, but for NOT_LINKS elements."""
    out = []
    for element in ET.parse(path).iter():
        if element.tag in NOT_LINKS:
            continue
        for name, value in element.attrib.items():
            for address in ABSOLUTE.findall(value):
                out.append(("<%s %s>" % (element.tag, name), address))
    return out


def collect(top):
    links = []  # (file, what, absolute address)
    res = os.path.join(top, "demo", "res")
    for folder, _, files in os.walk(res):
        for name in sorted(files):
            if name.endswith(".xml"):
                path = os.path.join(folder, name)
                links += [(os.path.relpath(path, top), what, a) for what, a in xml_links(path)]
    return links


def demo_origin(top):
    """The demo site's origin and path as the layout names them (its login page's folder)."""
    layout = ET.parse(os.path.join(top, "demo", "res", "launcher", "layout.xml"))
    login = layout.find("MainView/url").get("value")
    parts = urllib.parse.urlsplit(login)
    return "%s://%s" % (parts.scheme, parts.netloc), parts.path.rsplit("/", 1)[0] + "/"


def start(command, port_file):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return process, int(open(port_file).read())
        time.sleep(0.05)
    process.kill()
    raise SystemExit("FAIL: %s did not start" % command[1])


def fetch(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", target)
    answer = connection.getresponse()
    answer.read()
    connection.close()
    return answer.status, answer.getheader("Via")


def main():
    top = os.path.abspath(sys.argv[1])
    origin, site_path = demo_origin(top)
    site = os.path.join(top, "demo", "site")
    links = collect(top)
    config_links = len(links)
    for name in sorted(os.listdir(site)):
        if not name.endswith(".html"):
            continue
        page_url = origin + site_path + name
        parser = PageLinks()
        with open(os.path.join(site, name), encoding="utf-8") as f:
            text = f.read()
        parser.feed(text)
        found = [(what, urllib.parse.urljoin(page_url, a)) for what, a in parser.found]
        # Absolute addresses anywhere else in the page (in scripts' strings, say).
        found += [("text", a) for a in ABSOLUTE.findall(text) if a not in [f[1] for f in found]]
        links += [("demo/site/" + name, what, a) for what, a in found]

    failures = []
    # The skin's buttons and the layout's links are among them: a parser that found none proves nothing.
    skin_buttons = [l for l in links if l[0].endswith("plexnav_pop.xml")]
    if config_links == 0 or len(skin_buttons) < 4:
        failures.append("found %d addresses in demo/res (%d in the skin)" % (config_links, len(skin_buttons)))

    with tempfile.TemporaryDirectory() as scratch:
        server, port = start([sys.executable, os.path.join(top, "tests", "support", "http_server.py"),
                              "--port-file", os.path.join(scratch, "http.port"), "--root", site],
                             os.path.join(scratch, "http.port"))
        proxy, proxy_port = start([sys.executable, os.path.join(top, "tests", "support", "http_proxy.py"),
                                   "--port-file", os.path.join(scratch, "proxy.port"), "--upstream-port", str(port)],
                                  os.path.join(scratch, "proxy.port"))
        try:
            checked = set()
            for source, what, address in links:
                parts = urllib.parse.urlsplit(address)
                where = "%s %s -> %s" % (source, what, address)
                if "%s://%s" % (parts.scheme, parts.netloc) != origin:
                    failures.append("%s: not a page of the demo (its site is %s)" % (where, origin))
                    continue
                target = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
                if target in checked:
                    continue
                checked.add(target)
                status, _ = fetch(port, target)
                if status != 200:
                    failures.append("%s: %d" % (where, status))
                    continue
                # As the page's "Use the game proxy" loads it: the proxy is asked for the demo's own address.
                status, via = fetch(proxy_port, "%s://%s%s" % (parts.scheme, parts.netloc, target))
                if status != 200 or not via:
                    failures.append("%s: %d through the proxy (Via: %s)" % (where, status, via))
            print("checked %d addresses of %d links and buttons" % (len(checked), len(links)))
        finally:
            for process in (proxy, server):
                process.terminate()
                process.wait()

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
