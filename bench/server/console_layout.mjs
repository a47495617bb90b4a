// SPDX-License-Identifier: Apache-2.0
// Loads console pages in Debian's headless Chromium (driven by the browser tests' puppeteer-core)
// and prints, per page, the bytes of its HTML, its height at 1280 x 800 and the time Chromium spent
// laying it out and computing its styles (the Performance domain's LayoutDuration and
// RecalcStyleDuration of the loaded document, which start again with each new document), the
// median of ROUNDS loads.
// Usage: node bench/server/console_layout.mjs URL TOKEN ROUNDS PATH...
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../../tests/browser/', import.meta.url));
const puppeteer = require('puppeteer-core');
const [base, token, rounds, ...paths] = process.argv.slice(2);

function chromium() {
    for (const folder of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(folder, 'chromium');
        if (fs.existsSync(candidate))
            return candidate;
    }
    throw new Error('chromium is not on PATH');
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zo-layout-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--hide-scrollbars'];
if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
const browser = await puppeteer.launch({executablePath: chromium(), headless: false, args, userDataDir: profile,
                                        defaultViewport: {width: 1280, height: 800, deviceScaleFactor: 1}});
const page = await browser.newPage();
const session = await page.target().createCDPSession();
await session.send('Performance.enable');
const metrics = async () => Object.fromEntries((await session.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value]));

await page.goto(`${base}/dashboard`);
await page.type('input[name=token]', token);
await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log('page | bytes | height px | layout and style ms (median) | all loads');
for (const target of paths) {
    const times = [];
    let bytes = 0;
    let height = 0;
    for (let round = 0; round < Number(rounds); ++round) {
        const response = await page.goto(`${base}${target}`, {waitUntil: 'load'});
        bytes = (await response.buffer()).length;
        height = await page.evaluate(() => document.documentElement.scrollHeight);
        const after = await metrics();
        times.push(1000 * (after.LayoutDuration + after.RecalcStyleDuration));
    }
    console.log(`${target} | ${bytes} | ${height} | ${median(times).toFixed(1)} | ${times.map(t => t.toFixed(0)).join(' ')}`);
}
await browser.close();
fs.rmSync(profile, {recursive: true, force: true});
