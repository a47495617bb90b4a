// SPDX-License-Identifier: Apache-2.0
// Drives one headless Chromium for a test: reads one JSON command a line on stdin, answers each
// with one JSON line on stdout. The test says what to do and judges what comes back; this only
// reaches the browser. Its first line says whether the browser runs: {"ready":true,"browser":V},
// or {"error":E} naming what is missing or why Chromium did not start, and then it ends. Commands:
//   {"do":"goto","url":U}                 -> {"status":N,"url":U}
//   {"do":"fill","selector":S,"value":V}  sets a field's value (text, date, select, checkbox "on"/"")
//   {"do":"upload","selector":S,"file":F}
//   {"do":"submit","selector":S}          clicks S and waits for the page it leads to -> {"status","url"}
//   {"do":"follow","url":U,"to":T}        loads U, whose page posts a form to T by itself, and waits
//                                         for the page the post leads to -> {"status","url"}
//   {"do":"click","selector":S}           clicks S and waits for nothing
//   {"do":"press","key":K}                presses a key (a name as puppeteer-core spells it: "Tab")
//   {"do":"viewport","width":W,"height":H,"mobile":B} the page's size in CSS pixels; mobile as a
//                                         phone lays pages out (it reads their viewport meta)
//   {"do":"evaluate","expression":E}      -> {"value":V} the expression's value in the page, as JSON
//   {"do":"axe","options":O}              -> {"violations":[...]} axe-core's run over the page
//   {"do":"screenshot","selector":S,"file":F} the element (or the page, without S) as PNG -> {"box"}
//   {"do":"html"}                         -> {"html":H}
//   {"do":"texts","selector":S}           -> {"texts":[...]} the text of each element S matches
//   {"do":"box","selector":S}             -> {"box":{x,y,width,height}} in CSS pixels of the page
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';

const folder = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

function answer(value) {
    process.stdout.write(JSON.stringify(value) + '\n');
}

function notInstalled(name, error) {
    return `${name} is not installed in ${path.join(folder, 'node_modules')} (scripts/setup.sh test installs it ` +
           `from ${path.join(folder, 'package-lock.json')}): ${error.message.split('\n')[0]}`;
}

// What keeps the browser from running is the first and only answer.
function giveUp(reason) {
    answer({error: reason});
    process.exit(1);
}

function chromiumOnPath() {
    for (const entry of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(entry, 'chromium');
        if (entry && fs.existsSync(candidate))
            return candidate;
    }
    giveUp(`chromium is not on PATH (${process.env.PATH || ''}); scripts/setup.sh test installs Debian's chromium`);
}

let puppeteer;
try {
    puppeteer = (await import('puppeteer-core')).default;
} catch (error) {
    giveUp(notInstalled('puppeteer-core', error));
}

const executablePath = chromiumOnPath();
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zo-chromium-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--hide-scrollbars', '--force-device-scale-factor=1',
              '--font-render-hinting=none'];
if (process.getuid && process.getuid() === 0)
    args.push('--no-sandbox');
let browser;
try {
    browser = await puppeteer.launch({
        executablePath, headless: false, args, userDataDir: profile,
        defaultViewport: {width: 1200, height: 900, deviceScaleFactor: 1},
    });
} catch (error) {
    fs.rmSync(profile, {recursive: true, force: true});
    giveUp(`${executablePath} did not start: ${error.message}`);
}
const page = await browser.newPage();
answer({ready: true, browser: await browser.version()});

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
    async box({selector}) {
        return {box: await (await element(selector)).boundingBox()};
    },
    async click({selector}) {
        await (await element(selector)).click();
        return {};
    },
    async press({key}) {
        await page.keyboard.press(key);
        return {};
    },
    async viewport({width, height, mobile}) {
        await page.setViewport({width, height, deviceScaleFactor: 1, isMobile: !!mobile, hasTouch: !!mobile});
        return {};
    },
    async evaluate({expression}) {
        return {value: await page.evaluate(expression)};
    },
    // axe-core goes into the page through the DevTools protocol, which the pages' script policy
    // does not stop, on every call: a navigation since the last one took it away.
    async axe({options}) {
        let source;
        try {
            source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
        } catch (error) {
            throw new Error(notInstalled('axe-core', error));
        }
        await page.evaluate(source);
        const results = await page.evaluate(options => globalThis.axe.run(document, options), options || {});
        return {
            violations: results.violations.map(({id, impact, help, nodes}) => ({
                id, impact, help,
                nodes: nodes.map(({target, html, failureSummary}) => ({target, html, failureSummary})),
            })),
        };
    },
};

const lines = readline.createInterface({input: process.stdin});
for await (const line of lines) {
    if (!line.trim())
        continue;
    try {
        const command = JSON.parse(line);
        if (!Object.hasOwn(commands, command.do))
            throw new Error(`no command ${JSON.stringify(command.do)}`);
        answer(await commands[command.do](command));
    } catch (error) {
        answer({error: String(error && error.message || error)});
    }
}
await browser.close();
fs.rmSync(profile, {recursive: true, force: true});
