# SPDX-License-Identifier: Apache-2.0
"""Drives one headless Chromium for a test through WebDriver (Debian's python3-selenium and
chromium-driver): reads one JSON command a line on stdin, answers each with one JSON line on stdout.
The test says what to do and judges what comes back; this only reaches the browser. Its first line
says whether the browser runs: {"ready":true,"browser":V}, or {"error":E} naming what is missing or
why Chromium did not start, and then it ends. Commands:
  {"do":"goto","url":U}                 -> {"status":N,"url":U}
  {"do":"fill","selector":S,"value":V}  sets a field's value (text, date, select, checkbox "on"/"")
  {"do":"upload","selector":S,"file":F}
  {"do":"submit","selector":S}          clicks S and waits for the page it leads to -> {"status","url"}
  {"do":"follow","url":U,"to":T}        loads U, whose page posts a form to T by itself, and waits
                                        for the page the post leads to -> {"status","url"}
  {"do":"click","selector":S}           clicks S
  {"do":"press","key":K}                presses a key, named as the DOM's KeyboardEvent.key names it:
                                        "Tab", "Enter", "ArrowDown", "a"
  {"do":"viewport","width":W,"height":H,"mobile":B} the page's size in CSS pixels; mobile as a
                                        phone lays pages out (it reads their viewport meta)
  {"do":"evaluate","expression":E}      -> {"value":V} the expression's value in the page, as JSON
  {"do":"axe","options":O}              -> {"violations":[...]} axe-core's run over the page
  {"do":"screenshot","selector":S,"file":F} the element (or the page, without S) as PNG -> {"box"}
  {"do":"html"}                         -> {"html":H}
  {"do":"texts","selector":S}           -> {"texts":[...]} the text of each element S matches
  {"do":"box","selector":S}             -> {"box":{x,y,width,height}} in CSS pixels of the page

Can also be imported (bench/server/console_layout.py): launch() gives the running browser.
"""
import base64
import json
import os
import re
import shutil
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.wait import WebDriverWait
    SELENIUM_MISSING = None
except ImportError as missing:
    SELENIUM_MISSING = missing

FOLDER = os.path.dirname(os.path.abspath(__file__))
# Fetched by scripts/setup.sh test from the npm registry: Debian packages no axe-core.
AXE = os.path.join(FOLDER, 'axe', 'axe.min.js')
INSTALLS = "scripts/setup.sh test installs Debian's python3-selenium and chromium-driver"
# A page load, a screenshot or axe-core's run over a long page takes seconds; the test's own
# deadline for an answer is longer, so that a stuck page is reported here rather than there.
PAGE_TIMEOUT_S = 45
# How often a wait for a page looks again: well below the 50 ms or so a local page takes to load.
POLL_S = 0.02
# The page's size until a test sets another, in CSS pixels at one device pixel each.
DEFAULT_VIEWPORT = (1200, 900)
CHROMIUM_ARGUMENTS = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                      '--disable-component-update', '--disable-sync', '--hide-scrollbars',
                      '--force-device-scale-factor=1', '--font-render-hinting=none']


class CannotStart(Exception):
    """What keeps the browser from running."""


def on_path(program, installed_by):
    found = shutil.which(program, path=os.environ.get('PATH', ''))
    if not found:
        raise CannotStart(f"{program} is not on PATH ({os.environ.get('PATH', '')}); "
                          f"scripts/setup.sh test installs Debian's {installed_by}")
    return found


# Enough of Chromium's last lines to show why it ended.
CHROMIUM_LINES_SHOWN = 20


def chromium_output(log_path):
    """What Chromium printed last, which chromedriver writes into its log after its own banner."""
    with open(log_path, encoding='utf-8', errors='replace') as log:
        lines = [line.strip() for line in log]
    started = next((i for i, line in enumerate(lines) if line.startswith('ChromeDriver was started')), -1)
    return '; '.join([line for line in lines[started + 1:] if line][-CHROMIUM_LINES_SHOWN:])


def set_viewport(browser, width, height, mobile=False):
    # WebDriver sizes the window only; the page's own size and a phone's layout come from the
    # DevTools protocol.
    browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile,
        'screenOrientation': {'angle': 0, 'type': 'portraitPrimary'},
    })
    browser.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': mobile})


def launch(profile):
    """Starts Chromium under chromedriver with its profile in the folder profile; raises CannotStart."""
    if SELENIUM_MISSING:
        raise CannotStart(f'python3-selenium is not installed for {sys.executable} ({INSTALLS}): {SELENIUM_MISSING}')
    chromium = on_path('chromium', 'chromium')
    chromedriver = on_path('chromedriver', 'chromium-driver')
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in CHROMIUM_ARGUMENTS + [f'--user-data-dir={profile}']:
        options.add_argument(argument)
    if os.getuid() == 0:
        options.add_argument('--no-sandbox')
    log_path = os.path.join(profile, 'chromedriver.log')
    with open(log_path, 'w') as log:
        # Chromium's own output goes into the log too, to say why it did not start.
        service = Service(chromedriver, service_args=['--enable-chrome-logs'], log_file=log)
        try:
            browser = webdriver.Chrome(service=service, options=options)
        except WebDriverException as error:
            raise CannotStart(f'{chromium} did not start under {chromedriver}: {error.msg}; '
                              f'it printed: {chromium_output(log_path)}') from error
    browser.set_page_load_timeout(PAGE_TIMEOUT_S)
    browser.set_script_timeout(PAGE_TIMEOUT_S)
    set_viewport(browser, *DEFAULT_VIEWPORT)
    return browser


class Commands:
    """Each public method is the command of its name, called with the command's other members."""

    def __init__(self, browser):
        self._browser = browser
        self._axe_source = None

    def _element(self, selector):
        found = self._browser.find_elements(By.CSS_SELECTOR, selector)
        if not found:
            raise ValueError(f'nothing matches {selector}')
        return found[0]

    def _page_answer(self):
        """The HTTP status of the document shown (0 when it came from no response) and its address."""
        return self._browser.execute_script("""
            const entry = performance.getEntriesByType('navigation')[0];
            return {status: entry ? entry.responseStatus : 0, url: location.href};""")

    def _origin(self):
        """When the document shown began, which tells it from the next one."""
        return self._browser.execute_script('return performance.timeOrigin')

    def _until_loaded(self, waiting_for, arrived):
        """Waits until a document for which arrived(its address, its origin) holds has loaded."""
        def loaded(browser):
            url, origin, state = browser.execute_script('return [location.href, performance.timeOrigin, document.readyState]')
            return state == 'complete' and arrived(url, origin)
        # Between two documents the browser answers with errors of more than one kind: not there yet.
        WebDriverWait(self._browser, PAGE_TIMEOUT_S, poll_frequency=POLL_S, ignored_exceptions=(WebDriverException,)).until(
            loaded, f'no {waiting_for} loaded within {PAGE_TIMEOUT_S} s (at {self._browser.current_url})')

    def goto(self, url, **_):
        self._browser.get(url)
        return self._page_answer()

    def follow(self, url, to, **_):
        self._browser.get(url)
        self._until_loaded(f'page at {to}', lambda shown, _: shown.startswith(to))
        return self._page_answer()

    def fill(self, selector, value, **_):
        self._browser.execute_script("""
            const [field, value] = arguments;
            if (field.type === 'checkbox')
                field.checked = value !== '';
            else
                field.value = value;""", self._element(selector), value)
        return {}

    def upload(self, selector, file, **_):
        self._element(selector).send_keys(file)
        return {}

    def submit(self, selector, **_):
        target = self._element(selector)
        before = self._origin()
        target.click()
        self._until_loaded(f'page after clicking {selector}', lambda _, origin: origin != before)
        return self._page_answer()

    def click(self, selector, **_):
        self._element(selector).click()
        return {}

    def press(self, key, **_):
        name = key if len(key) == 1 else re.sub(r'(?<=[a-z])(?=[A-Z])', '_', key).upper()
        pressed = key if len(key) == 1 else getattr(Keys, name, None)
        if pressed is None:
            raise ValueError(f'no key named {key}')
        ActionChains(self._browser).send_keys(pressed).perform()
        return {}

    def viewport(self, width, height, mobile=False, **_):
        set_viewport(self._browser, width, height, bool(mobile))
        return {}

    def evaluate(self, expression, **_):
        # A line break before the parenthesis ends a comment the expression may end with.
        return {'value': self._browser.execute_script(f'return (\n{expression}\n)')}

    def _box_of(self, target):
        return self._browser.execute_script("""
            const rect = arguments[0].getBoundingClientRect();
            return {x: rect.x, y: rect.y, width: rect.width, height: rect.height};""", target)

    def box(self, selector, **_):
        return {'box': self._box_of(self._element(selector))}

    def screenshot(self, file, selector=None, **_):
        capture = {'format': 'png', 'captureBeyondViewport': True}
        target = self._element(selector) if selector else None
        if target:
            # The element, brought into view where it is not, at its place in the page: its box
            # rounded to whole pixels, its right and bottom edges as near as they can be.
            rect = self._browser.execute_script("""
                const element = arguments[0];
                const inView = rect => rect.top >= 0 && rect.left >= 0 && rect.bottom <= innerHeight && rect.right <= innerWidth;
                if (!inView(element.getBoundingClientRect()))
                    element.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
                const rect = element.getBoundingClientRect();
                return {x: rect.x + visualViewport.pageLeft, y: rect.y + visualViewport.pageTop,
                        width: rect.width, height: rect.height};""", target)
            if rect['width'] == 0 or rect['height'] == 0:
                raise ValueError(f'{selector} takes no room on the page')
            x, y = round(rect['x']), round(rect['y'])
            capture['clip'] = {'x': x, 'y': y, 'width': round(rect['width'] + rect['x'] - x),
                               'height': round(rect['height'] + rect['y'] - y), 'scale': 1}
        data = self._browser.execute_cdp_cmd('Page.captureScreenshot', capture)['data']
        with open(file, 'wb') as picture:
            picture.write(base64.b64decode(data))
        return {'box': self._box_of(target)} if target else {}

    def html(self, **_):
        return {'html': self._browser.execute_script("""
            const doctype = document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '';
            return doctype + (document.documentElement ? document.documentElement.outerHTML : '');""")}

    def texts(self, selector, **_):
        return {'texts': self._browser.execute_script(
            'return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)', selector)}

    # axe-core comes in as WebDriver's script, which the pages' script policy does not stop, on
    # every call: a navigation since the last one took it away.
    def axe(self, options=None, **_):
        if self._axe_source is None:
            try:
                with open(AXE, encoding='utf-8') as source:
                    self._axe_source = source.read()
            except OSError as error:
                raise ValueError(f'axe-core is not in {AXE} (scripts/setup.sh test fetches it): {error}') from error
        self._browser.execute_script(self._axe_source)
        return {'violations': self._browser.execute_script("""
            return axe.run(document, arguments[0]).then(results => results.violations.map(
                ({id, impact, help, nodes}) => ({id, impact, help,
                    nodes: nodes.map(({target, html, failureSummary}) => ({target, html, failureSummary}))})));""",
            options or {})}


def answer(value):
    sys.stdout.write(json.dumps(value) + '\n')
    sys.stdout.flush()


def error_text(error):
    # WebDriver's errors carry the browser's message in msg and a stack trace in their str().
    return getattr(error, 'msg', None) or str(error) or type(error).__name__


def serve(commands):
    for line in iter(sys.stdin.readline, ''):
        if not line.strip():
            continue
        try:
            command = json.loads(line)
            name = command.pop('do', None)
            if not isinstance(name, str) or name.startswith('_') or not callable(getattr(Commands, name, None)):
                raise ValueError(f'no command {json.dumps(name)}')
            answer(getattr(commands, name)(**command))
        except Exception as error:  # every failure is the command's answer, and the next one comes
            answer({'error': error_text(error)})


def main():
    with tempfile.TemporaryDirectory(prefix='zo-chromium-') as profile:
        try:
            browser = launch(profile)
        except CannotStart as error:
            answer({'error': str(error)})
            return 1
        try:
            answer({'ready': True, 'browser': browser.capabilities.get('browserVersion', '')})
            serve(Commands(browser))
        finally:
            browser.quit()
    return 0


if __name__ == '__main__':
    sys.exit(main())
