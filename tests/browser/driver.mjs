// SPDX-License-Identifier: Apache-2.0
// Drives one headless Chromium for a test: reads one JSON command a line on stdin, answers each
// with one JSON line on stdout. The test says what to do and judges what comes back; this only
// reaches the browser. Commands:
//   {"do":"goto","url":U}                 -> {"status":N,"url":U}
//   {"do":"fill","selector":S,"value":V}  sets a field's value (text, date, select, checkbox "on"/"")
//   {"do":"upload","selector":S,"file":F}
//   {"do":"submit","selector":S}          clicks S and waits for the page it leads to -> {"status","url"}
//   {"do":"press","selector":S,"key":K}   presses K (Enter) in the field S and waits for the page it leads to
//                                         -> {"status","url"}
//   {"do":"follow","url":U,"to":T}        loads U, whose page posts a form to T by itself, and waits
//                                         for the page the post leads to -> {"status","url"}
//   {"do":"screenshot","selector":S,"file":F} the element (or the page, without S) as PNG -> {"box"}
//   {"do":"html"}                         -> {"html":H}
//   {"do":"texts","selector":S}           -> {"texts":[...]} the text of each element S matches
//   {"do":"attributes","selector":S,"name":N} -> {"texts":[...]} attribute N of each element S matches ("" without)
//   {"do":"box","selector":S}             -> {"box":{x,y,width,height}} in CSS pixels of the page
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

function chromiumOnPath() {
    for (const folder of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(folder, 'chromium');
        if (fs.existsSync(candidate))
            return candidate;
    }
    throw new Error('chromium is not on PATH (scripts/setup.sh test installs it)');
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zo-chromium-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--hide-scrollbars', '--force-device-scale-factor=1',
              '--font-render-hinting=none'];
if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
const browser = await puppeteer.launch({
    executablePath: chromiumOnPath(), headless: false, args, userDataDir: profile,
    defaultViewport: {width: 1200, height: 900, deviceScaleFactor: 1},
});
const page = await browser.newPage();

async function element(selector) {
    const found = await page.$(selector);
    if (!found)
        throw new Error(`nothing matches ${selector}`);
    return found;
}

function answerOf(response) {
    return {status: response ? response.status() : 0, url: page.url()};
}

const commands = {
    async goto({url}) {
        return answerOf(await page.goto(url, {waitUntil: 'load'}));
    },
    async follow({url, to}) {
        const loaded = new Promise(resolve => {
            const onLoad = () => {
                if (page.url().startsWith(to)) {
                    page.off('load', onLoad);
                    resolve();
                }
            };
            page.on('load', onLoad);
        });
        const posted = page.waitForResponse(response => response.url().startsWith(to) && response.request().method() === 'POST');
        await page.goto(url, {waitUntil: 'load'});
        const response = await posted;
        await loaded;
        return answerOf(response);
    },
    async fill({selector, value}) {
        await (await element(selector)).evaluate((field, value) => {
            if (field.type === 'checkbox')
                field.checked = value !== '';
            else
                field.value = value;
        }, value);
        return {};
    },
    async upload({selector, file}) {
        await (await element(selector)).uploadFile(file);
        return {};
    },
    async submit({selector}) {
        const target = await element(selector);
        const [response] = await Promise.all([page.waitForNavigation({waitUntil: 'load'}), target.click()]);
        return answerOf(response);
    },
    async press({selector, key}) {
        await (await element(selector)).focus();
        const [response] = await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.keyboard.press(key)]);
        return answerOf(response);
    },
    async screenshot({selector, file}) {
        if (!selector) {
            await page.screenshot({path: file, fullPage: true});
            return {};
        }
        const target = await element(selector);
        await target.screenshot({path: file});
        return {box: await target.boundingBox()};
    },
    async html() {
        return {html: await page.content()};
    },
    async texts({selector}) {
        return {texts: await page.$$eval(selector, found => found.map(e => e.textContent))};
    },
    async attributes({selector, name}) {
        return {texts: await page.$$eval(selector, (found, name) => found.map(e => e.getAttribute(name) || ''), name)};
    },
    async box({selector}) {
        return {box: await (await element(selector)).boundingBox()};
    },
};

const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
    if (!line.trim())
        continue;
    let answer;
    try {
        const command = JSON.parse(line);
        answer = await commands[command.do](command);
    } catch (error) {
        answer = {error: String(error && error.message || error)};
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
}
await browser.close();
fs.rmSync(profile, {recursive: true, force: true});
