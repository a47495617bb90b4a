# SPDX-License-Identifier: Apache-2.0
"""Loads console pages in Debian's headless Chromium (started as the browser tests' driver starts it)
and prints, per page, the bytes of its HTML, its height at 1280 x 800 and the time Chromium spent
laying it out and computing its styles (the Performance domain's LayoutDuration and
RecalcStyleDuration of the loaded document, which start again with each new document), the median
of ROUNDS loads.
Usage: /usr/bin/python3 -E -s bench/server/console_layout.py URL TOKEN ROUNDS PATH...
"""
import os
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'browser'))
import driver  # noqa: E402  (found through the path above)


def metrics(browser):
    return {metric['name']: metric['value'] for metric in browser.execute_cdp_cmd('Performance.getMetrics', {})['metrics']}


def main(base, token, rounds, *paths):
    with tempfile.TemporaryDirectory(prefix='zo-layout-') as profile:
        try:
            browser = driver.launch(profile)
        except driver.CannotStart as error:
            sys.exit(str(error))
        try:
            driver.set_viewport(browser, 1280, 800)
            browser.execute_cdp_cmd('Performance.enable', {})
            browser.get(f'{base}/dashboard')
            # The admin token signs in under the name "token".
            browser.find_element(driver.By.CSS_SELECTOR, 'input[name=name]').send_keys('token')
            browser.find_element(driver.By.CSS_SELECTOR, 'input[name=password]').send_keys(token)
            signed_in = driver.Commands(browser).submit('button[type=submit]')
            if signed_in['status'] != 200:
                sys.exit(f'signing in answered {signed_in["status"]}')
            print('page | bytes | height px | layout and style ms (median) | all loads')
            for target in paths:
                times = []
                for _ in range(int(rounds)):
                    browser.get(f'{base}{target}')
                    # The body as the server sent it, before any content coding came off.
                    size, height = browser.execute_script(
                        "return [performance.getEntriesByType('navigation')[0].decodedBodySize,"
                        " document.documentElement.scrollHeight]")
                    after = metrics(browser)
                    times.append(1000 * (after['LayoutDuration'] + after['RecalcStyleDuration']))
                print(f'{target} | {size} | {height} | {statistics.median_high(times):.1f} | '
                      + ' '.join(f'{time:.0f}' for time in times))
        finally:
            browser.quit()


if __name__ == '__main__':
    main(*sys.argv[1:])
