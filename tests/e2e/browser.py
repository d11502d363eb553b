"""Debian's chromium for the browser tests: headless screenshots, and
scripts that drive it through playwright-core, which scripts/install-deps
keeps in a cache folder (TELLAR_NODE_CACHE, else ~/.cache/tellar-node)."""

import json
import os
import shutil
import subprocess
import tempfile

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
TIMEOUT = 90


def playwright_core():
    """The folder of the playwright-core package, or None."""
    cache = os.environ.get("TELLAR_NODE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tellar-node")
    path = os.path.join(cache, "node_modules", "playwright-core")
    return path if os.path.isfile(os.path.join(path, "package.json")) else None


def missing():
    """Why the browser tests cannot run here ("" when they can)."""
    if not os.path.exists(CHROMIUM):
        return "no chromium"
    if not shutil.which("node"):
        return "no node"
    if not playwright_core():
        return "no playwright-core (scripts/install-deps installs it)"
    return ""


def screenshot(url, path, width=800, height=600):
    """A headless screenshot of the page into path (PNG)."""
    with tempfile.TemporaryDirectory(prefix="tellar-chromium-") as profile:
        subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
                        "--screenshot=" + path, url],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)


def png_pixel(path, x, y):
    """The (red, green, blue) of one pixel of a PNG file."""
    out = subprocess.run(["convert", path, "-format", "%%[fx:int(255*p{%d,%d}.r)],%%[fx:int(255*p{%d,%d}.g)],"
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         stdout=subprocess.PIPE, check=True, timeout=TIMEOUT, text=True).stdout
    return tuple(int(v) for v in out.strip().split(","))


def run_playwright(script, **values):
    """Runs a node script body inside an async function that has
    `chromium` (playwright-core's, launched on Debian's chromium as
    `browser`) and `values`; its result (JSON) is answered."""
    program = """
const { chromium } = require(%s);
(async () => {
  const values = %s;
  const browser = await chromium.launch({ executablePath: %s, args: ['--no-sandbox'] });
  try {
    const result = await (async () => { %s })();
    process.stdout.write(JSON.stringify(result === undefined ? null : result));
  } finally {
    await browser.close();
  }
})().catch(e => { process.stderr.write(String(e && e.stack || e)); process.exit(1); });
""" % (json.dumps(playwright_core()), json.dumps(values), json.dumps(CHROMIUM), script)
    done = subprocess.run(["node", "-e", program], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError("playwright script failed: " + done.stderr[-2000:])
    return json.loads(done.stdout)
