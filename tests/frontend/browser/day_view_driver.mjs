// Debian's chromium on the day view for a test written in another language: one JSON request a line
// on standard input, one line "reply <JSON>" on standard output for each. The caller decides what
// to check; this side only reads the page and keeps what went wrong in it (console errors, failed
// requests, dialogs) and every address it asked for.
//
// Requests: {"op": "open", "url"}  {"op": "state"}  {"op": "click", "selector"}  {"op": "mark"}
//   {"op": "marked"}  {"op": "screenshot", "path"}  {"op": "foreign", "target"}  {"op": "rebound", "port"}
//   {"op": "problems"}  {"op": "close"}
// usage: node day_view_driver.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";
import { startForeignSite } from "./foreign_site.mjs";

const profile = mkdtempSync(path.join(tmpdir(), "trellivo-chromium-"));
let context = null;
let page = null;
let foreign = null;
const problems = [];
const requests = [];


async function launch() {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      // A name that is not ours, resolved to this machine, as a rebinding attacker would.
      "--host-resolver-rules=MAP elsewhere.example 127.0.0.1",
    ],
  });
  page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("dialog", (dialog) => {
    problems.push(`a dialog opened: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on("request", (request) => requests.push(request.url()));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));
}

const rows = (table) => page.$$eval(`#${table} tbody tr`, (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
const text = (selector) => page.$eval(selector, (e) => e.textContent).catch(() => null);

const operations = {
  async open({ url }) {
    if (!context) await launch();
    const response = await page.goto(url, { waitUntil: "load" });
    return { status: response.status(), policy: response.headers()["content-security-policy"] ?? "" };
  },
  async state() {
    return {
      heading: await text("h1"),
      lanes: await page.$$eval("svg#timeline g.lane-group", (groups) => groups.map((g) => g.dataset.app)),
      totals: await rows("totals"),
      documents: await rows("documents"),
      breaks: await rows("breaks"),
      dayTotal: await text("#day-total"),
      paused: await text("#paused"),
      waiting: await text("#waiting"),
      awayBands: await page.$$eval("svg#timeline rect.gap.away", (r) => r.length),
      pausedBands: await page.$$eval("svg#timeline rect.gap.paused", (r) => r.length),
    };
  },
  async click({ selector }) {
    await page.click(selector);
    return {};
  },
  async mark() {
    await page.evaluate(() => { window.notReloaded = true; });
    return {};
  },
  async marked() {
    return { marked: await page.evaluate(() => window.notReloaded === true) };
  },
  async screenshot({ path: file }) {
    await page.screenshot({ path: file, fullPage: true });
    return {};
  },
  async foreign({ target }) {
    foreign = foreign ?? await startForeignSite();
    const elsewhere = await context.newPage();
    await elsewhere.goto(`http://elsewhere.example:${foreign.address().port}/`);
    const outcomes = await elsewhere.evaluate((address) => window.tryPause(address), target);
    await elsewhere.close();
    return { outcomes };
  },
  async rebound({ port }) {
    const elsewhere = await context.newPage();
    const response = await elsewhere.goto(`http://elsewhere.example:${port}/`);
    const body = await elsewhere.textContent("body");
    await elsewhere.close();
    return { status: response.status(), body };
  },
  async problems() {
    return { problems, requests };
  },
};

async function close() {
  if (context) await context.close().catch(() => {});
  if (foreign) foreign.close();
  rmSync(profile, { recursive: true, force: true });
}

const input = readline.createInterface({ input: process.stdin });
for await (const line of input) {
  const request = JSON.parse(line);
  if (request.op === "close") break;
  let reply;
  try {
    reply = await operations[request.op](request);
  } catch (error) {
    reply = { error: String(error && error.stack ? error.stack : error) };
  }
  process.stdout.write(`reply ${JSON.stringify(reply)}\n`);
}
await close();
process.stdout.write("reply {}\n");
