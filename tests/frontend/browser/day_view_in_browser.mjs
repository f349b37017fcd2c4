// The day view in Debian's chromium, served by the real front end from a scripted morning
// (frontend_test_host --day-view): the lanes, lengths, totals, documents and breaks; the page
// updating itself when an activity is added; the pause switch reaching the program; the date
// picker; no console error and nothing loaded from elsewhere. A page of another origin cannot
// flip the switch, and a rebound host name gets nothing. Screenshots are kept.
//
// usage: node day_view_in_browser.mjs --url URL --artefacts DIR -- PROGRAM ARGS...
// The program is started with TZ=UTC and stopped by its process id at the end.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startForeignSite } from "./foreign_site.mjs";

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const program = split >= 0 ? argv.slice(split + 1) : [];
const options = {};
for (let i = 0; i < (split >= 0 ? split : argv.length); i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
for (const name of ["url", "artefacts"]) {
  if (!options[name]) {
    console.error(`missing --${name}`);
    process.exit(2);
  }
}
if (!program.length) {
  console.error("missing the program after --");
  process.exit(2);
}
const dayUrl = new URL(options.url);
const limitMs = 20000;

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
  console.log(`ok: ${what}`);
}

// The program's standard output, line by line, and a way to wait for a given line.
class Output {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    let pending = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      pending += chunk;
      for (let at = pending.indexOf("\n"); at >= 0; at = pending.indexOf("\n")) {
        const line = pending.slice(0, at);
        pending = pending.slice(at + 1);
        console.log(`program: ${line}`);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !w(line));
      }
    });
  }
  count(line) {
    return this.lines.filter((l) => l === line).length;
  }
  // Resolves once `line` has been printed `times` times in all.
  waitFor(line, times = 1) {
    if (this.count(line) >= times) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the program never printed "${line}"`)), limitMs);
      this.waiters.push((l) => {
        if (l !== line || this.count(line) < times) return false;
        clearTimeout(timer);
        resolve();
        return true;
      });
    });
  }
}


// Polls the page from outside: its policy forbids the evaluated strings waitForFunction uses.
async function waitUntil(page, predicate, what) {
  const deadline = Date.now() + limitMs;
  while (!(await page.evaluate(predicate))) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  check(true, what);
}

const lanes = (page) => page.$$eval("svg#timeline g.lane-group", (groups) => groups.map((g) => g.dataset.app));
const rows = (page, table) =>
  page.$$eval(`#${table} tbody tr`, (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));

let child = null;
let context = null;
let foreign = null;
const profile = mkdtempSync(path.join(tmpdir(), "trellivo-chromium-"));
try {
  mkdirSync(options.artefacts, { recursive: true });
  child = spawn(program[0], program.slice(1), { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, TZ: "UTC" } });
  const output = new Output(child.stdout);
  await output.waitFor(`listening on ${dayUrl.port}`);
  foreign = await startForeignSite();
  const foreignPort = foreign.address().port;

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
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on("console", (message) => {
    console.log(`page: ${message.type()}: ${message.text()}`);
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("dialog", (dialog) => {
    problems.push(`a dialog opened: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on("request", (request) => requests.push(request.url()));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));

  const response = await page.goto(dayUrl.href, { waitUntil: "load" });
  check(response.ok(), "today's page loads");
  check(response.headers()["content-security-policy"]?.startsWith("default-src 'none'"),
        `the page is sent with its policy (${response.headers()["content-security-policy"]})`);
  check(await page.textContent("h1") === "Your day, 2026-03-10", "the page is today's");
  check(JSON.stringify(await lanes(page)) === JSON.stringify(["Editor", "Browser", "Mail", "Not monitored"]),
        `one lane per application, longest first (${await lanes(page)})`);
  const totals = await rows(page, "totals");
  check(JSON.stringify(totals.map((r) => [r[0], r[2], r[3], r[4]])) === JSON.stringify([
    ["Editor", "01:45:00", "2", ""], ["Browser", "01:00:00", "2", "1"], ["Mail", "00:20:00", "1", "1"],
    ["Not monitored", "00:10:00", "1", ""]]), `the totals per application (${JSON.stringify(totals)})`);
  check(await page.textContent("#day-total") === "03:15:00", "the day's total");
  const documents = await rows(page, "documents");
  check(JSON.stringify(documents.map((r) => [r[0], r[1], r[3]])) === JSON.stringify([
    ["main.cpp", "Editor", "01:00:00"], ["plan.md", "Editor", "00:45:00"],
    ["</svg><script>alert(1)</script>", "Browser", "00:30:00"], ["Release notes", "Browser", "00:30:00"],
    ["Inbox", "Mail", "00:20:00"],
    ["(details not sent)", "Not monitored", "00:10:00"]]), `the documents, longest first (${JSON.stringify(documents)})`);
  const labels = await page.$$eval("svg#timeline text.bar-label", (texts) => texts.map((t) => t.textContent));
  check(labels.includes("main.cpp") && labels.includes("plan.md"), `wide bars carry their document (${labels})`);
  const breaks = await rows(page, "breaks");
  check(JSON.stringify(breaks) === JSON.stringify([["Away", "09:15:00", "09:30:00", "00:15:00"],
                                                   ["Paused", "10:40:00", "11:00:00", "00:20:00"]]),
        `the breaks are listed (${JSON.stringify(breaks)})`);
  check(await page.$$eval("svg#timeline rect.gap.away", (r) => r.length) === 1 &&
        await page.$$eval("svg#timeline rect.gap.paused", (r) => r.length) === 1, "the breaks are drawn as bands");
  check(await page.$$eval("svg#timeline rect.bar.waiting", (r) => r.length) === 2, "what waits is drawn as such");
  check(await page.textContent("#day-waiting") === "2 activities of this day not yet sent", "and counted");
  check(await page.textContent("#online") === "Online" && await page.textContent("#waiting") === "2 activities waiting to be sent",
        "the program's state");
  const axis = await page.$$eval("svg#timeline g.axis text", (texts) => texts.map((t) => t.textContent));
  check(JSON.stringify(axis) === JSON.stringify(["08:00", "09:00", "10:00", "11:00", "12:00"]),
        `the chart shows the morning's hours (${axis})`);
  check(await page.evaluate(() => document.scripts.length) === 1, "the hostile title ran nothing");
  await page.screenshot({ path: path.join(options.artefacts, "day-view.png"), fullPage: true });

  // A new activity appears while the page is open, without a reload.
  await page.evaluate(() => { window.notReloaded = true; });
  child.stdin.write("add\n");
  await output.waitFor("added");
  await waitUntil(page, () => [...document.querySelectorAll("svg#timeline g.lane-group")]
    .some((g) => g.dataset.app === "Chat"), "the new activity's lane appears");
  check(await page.evaluate(() => window.notReloaded === true), "the page updated itself in place");
  check(await page.textContent("#day-total") === "03:35:00", "the total follows");
  await page.screenshot({ path: path.join(options.artefacts, "day-view-updated.png"), fullPage: true });

  // The switch reaches the program, and the page shows what it did.
  await page.click("#pause-switch");
  await output.waitFor("switch paused");
  await waitUntil(page, () => document.getElementById("paused").textContent === "Tracking paused since 12:30",
                  "pausing reaches the program and the page says so");
  await page.screenshot({ path: path.join(options.artefacts, "day-view-paused.png"), fullPage: true });
  await page.click("#pause-switch");
  await output.waitFor("switch resumed");
  await waitUntil(page, () => document.getElementById("paused").textContent === "Tracking", "resuming too");

  // The date picker goes to another day.
  await page.fill("#date", "2026-03-09");
  await page.waitForURL(`${dayUrl.origin}/day/2026-03-09`, { timeout: limitMs });
  check(await page.textContent("#no-activities") === "No activities were recorded on 2026-03-09.",
        "the picker opens an earlier day");
  await page.screenshot({ path: path.join(options.artefacts, "day-view-empty-day.png"), fullPage: true });

  check(requests.every((r) => new URL(r).origin === dayUrl.origin),
        `nothing was requested from elsewhere (${[...new Set(requests.map((r) => new URL(r).origin))]})`);
  check(problems.length === 0, `no console error, failed request or dialog (${problems.join("; ")})`);

  // Another origin: the switch is not flipped, with or without the header.
  const switches = output.count("switch paused") + output.count("switch resumed");
  const elsewhere = await context.newPage();
  await elsewhere.goto(`http://elsewhere.example:${foreignPort}/`);
  const outcomes = await elsewhere.evaluate((address) => window.tryPause(address), `${dayUrl.origin}/pause`);
  check(output.count("switch paused") + output.count("switch resumed") === switches,
        `a page of another origin cannot flip the switch (${outcomes})`);
  const rebound = await elsewhere.goto(`http://elsewhere.example:${dayUrl.port}/`).catch((e) => e);
  check(rebound && typeof rebound.status === "function" && rebound.status() === 403,
        "a rebound host name gets 403 for the day view");
  const reboundText = await elsewhere.textContent("body");
  check(!reboundText.includes("Editor"), "and nothing of the day");
  console.log("day view browser test passed");
} catch (error) {
  console.error(String(error && error.stack ? error.stack : error));
  process.exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  if (foreign) foreign.close();
  if (child && child.exitCode === null) child.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
}
