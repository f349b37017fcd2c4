// A day's timeline page from trellivo-server in Debian's chromium: a store filled with a working
// day, `trellivo-server timeline`, then the page opened from its file. It must load nothing and
// log no error, show one lane per application, carry each bar's document and duration in its
// hover text, and show a hostile window title as text; a day without events gives a page that
// says so. Screenshots are kept.
//
// usage: node timeline_in_browser.mjs --fixture PROGRAM --server PROGRAM --artefacts DIR
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const argv = process.argv.slice(2);
const options = {};
for (let i = 0; i < argv.length; i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
for (const name of ["fixture", "server", "artefacts"]) {
  if (!options[name]) {
    console.error(`missing --${name}`);
    process.exit(2);
  }
}
const day = "2026-03-10";

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
  console.log(`ok: ${what}`);
}

// Runs a program to its end (killed by its process id after 30 s) and returns its output.
function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8", timeout: 30000, killSignal: "SIGKILL" });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${path.basename(program)} ${args.join(" ")} exited with ${result.status}: ${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

const folder = mkdtempSync(path.join(tmpdir(), "trellivo-timeline-"));
let context = null;
try {
  mkdirSync(options.artefacts, { recursive: true });
  const data = path.join(folder, "server-data");
  const expected = JSON.parse(run(options.fixture, [data, day]));
  const printed = run(options.server, ["--data", data, "timeline", "--day", day]);
  const page_file = path.join(data, `timeline-${day}.html`);
  check(printed === `${page_file}\n`, `the command prints the page's path (${printed.trim()})`);
  check(existsSync(page_file), "the page exists");

  context = await chromium.launchPersistentContext(path.join(folder, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync",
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
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));

  const url = pathToFileURL(page_file).href;
  const response = await page.goto(url, { waitUntil: "load" });
  check(response === null || response.ok(), "the page loads");

  const lanes = await page.$$eval("svg#timeline g.lane-group", (groups) =>
    groups.map((g) => ({ app: g.getAttribute("data-app"), label: g.querySelector("text.lane-label title").textContent })));
  const names = lanes.map((l) => l.app);
  check(JSON.stringify([...names].sort()) === JSON.stringify([...expected.apps].sort()),
        `one lane per application (${names.join(", ")})`);
  check(new Set(names).size === names.length, "no application has two lanes");
  check(lanes.every((l) => l.label === l.app), "each lane is labelled with its application");

  const totals = await page.$$eval("#totals tbody tr", (rows) => rows.map((r) => r.cells[0].textContent));
  check(JSON.stringify(totals) === JSON.stringify(names), "the totals list the applications in the lanes' order");

  const titles = await page.$$eval("svg#timeline rect.bar", (bars) => bars.map((b) => b.querySelector("title").textContent));
  const sample = titles.find((t) => t.includes(`${expected.sample.from} –`));
  check(sample && sample.includes(expected.sample.doc) && sample.includes(expected.sample.duration),
        `a bar's hover text holds its document and duration (${JSON.stringify(sample)})`);
  check(titles.some((t) => t.includes("00:00:00 – 00:25:00, 00:25:00")),
        "the activity begun the evening before starts at midnight");

  check(titles.some((t) => t.includes(expected.hostile)), "a hostile window title is shown as text");
  check(await page.evaluate(() => document.scripts.length) === 0, "the page has no script at all");
  check(await page.$$eval("svg", (svgs) => svgs.length) === 1, "the title did not close the chart");

  // Hovering a bar outlines it; the screenshot keeps that.
  const sampleIndex = titles.indexOf(sample);
  await page.hover(`svg#timeline rect.bar >> nth=${sampleIndex}`);
  const stroke = await page.$eval(`svg#timeline rect.bar >> nth=${sampleIndex}`, (b) => getComputedStyle(b).stroke);
  check(stroke !== "none", `the hovered bar is outlined (${stroke})`);

  const screenshot = path.join(options.artefacts, "timeline.png");
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot: ${screenshot}`);

  // A day without events, written where --out says: a page that says so.
  const empty_file = path.join(folder, "empty day.html");
  check(run(options.server, ["--data", data, "timeline", "--day", "2026-03-12", "--out", empty_file]) === `${empty_file}\n`,
        "the command prints the --out path");
  const empty_url = pathToFileURL(empty_file).href;
  await page.goto(empty_url, { waitUntil: "load" });
  const empty = await page.evaluate(() => ({
    text: document.getElementById("no-activities")?.textContent, charts: document.querySelectorAll("svg").length }));
  check(empty.text === "No activities were recorded on 2026-03-12." && empty.charts === 0,
        `an empty day's page says so (${JSON.stringify(empty)})`);
  await page.screenshot({ path: path.join(options.artefacts, "timeline-empty-day.png"), fullPage: true });

  check(requests.every((r) => r === url || r === empty_url), `nothing but the pages was requested (${requests.join(", ")})`);
  check(problems.length === 0, `no console error, failed request or dialog (${problems.join("; ")})`);
  console.log("timeline browser test passed");
} catch (error) {
  console.error(String(error && error.stack ? error.stack : error));
  process.exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  rmSync(folder, { recursive: true, force: true });
}
