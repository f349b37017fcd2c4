// Pairs the program with a session through the web app page in Debian's chromium, then checks
// that a page of another origin cannot do the same.
//
// usage: node pair_in_browser.mjs --url URL --server TEXT --id N --artefacts DIR [-- PROGRAM ARGS...]
// With a program after "--", it is started first and stopped (by its process id) at the end.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const program = split >= 0 ? argv.slice(split + 1) : [];
const options = {};
for (let i = 0; i < (split >= 0 ? split : argv.length); i += 2) options[argv[i].replace(/^--/, "")] = argv[i + 1];
for (const name of ["url", "server", "id", "artefacts"]) {
  if (!options[name]) {
    console.error(`missing --${name}`);
    process.exit(2);
  }
}
const appUrl = new URL(options.url);
const limitMs = 20000;

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
  console.log(`ok: ${what}`);
}

async function waitForServing(url) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {}
    if (Date.now() > deadline) throw new Error(`${url} never answered`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Another origin that tries the same exchange with the program.
function startForeignSite() {
  const page = `<!doctype html><title>elsewhere</title><script>
    window.handOver = (address, message) => new Promise((resolve) => {
      const socket = new WebSocket(address);
      let opened = false;
      socket.onopen = () => { opened = true; socket.send(message); };
      socket.onmessage = (event) => resolve("answered " + event.data);
      socket.onclose = () => resolve(opened ? "closed" : "refused");
    });
  </script>`;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function statusOf(page, states) {
  await page.waitForFunction(
    (wanted) => wanted.includes(document.getElementById("status").dataset.state),
    states, { timeout: limitMs });
  return page.evaluate(() => ({
    state: document.getElementById("status").dataset.state,
    text: document.getElementById("status").textContent,
    id: document.getElementById("session-id").textContent,
  }));
}

let child = null;
let context = null;
let foreign = null;
const profile = mkdtempSync(path.join(tmpdir(), "trellivo-chromium-"));
try {
  mkdirSync(options.artefacts, { recursive: true });
  if (program.length) {
    child = spawn(program[0], program.slice(1), { stdio: ["ignore", "inherit", "inherit"] });
  }
  await waitForServing(appUrl);
  foreign = await startForeignSite();
  const foreignPort = foreign.address().port;

  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      // A name that is not ours, resolved to this machine, as a rebinding attacker would.
      "--host-resolver-rules=MAP elsewhere.example 127.0.0.1",
    ],
  });
  const page = await context.newPage();
  page.on("console", (message) => console.log(`page: ${message.text()}`));

  await page.goto(appUrl.href);
  let status = await statusOf(page, ["needs-session", "has-session", "unreachable", "refused"]);
  check(status.state === "needs-session", `the program has no session yet (${status.state}: ${status.text})`);

  await page.fill("#server", options.server);
  await page.fill("#session-id-input", options.id);
  await page.click("#hand-over button");
  status = await statusOf(page, ["online", "no-answer", "unreachable"]);
  await page.screenshot({ path: path.join(options.artefacts, "app-online.png"), fullPage: true });
  check(status.state === "online", `the page reports the program online (${status.state}: ${status.text})`);

  // From another origin, whether a rebound name on our port or a site elsewhere: refused.
  const elsewhere = await context.newPage();
  await elsewhere.goto(`http://elsewhere.example:${foreignPort}/`);
  const outcome = await elsewhere.evaluate(
    ([address, message]) => window.handOver(address, message),
    [`ws://127.0.0.1:${appUrl.port}/ws`, `${options.server}/0`]);
  check(outcome === "refused", `a page of another origin is refused (${outcome})`);
  const rebound = await elsewhere.goto(`http://elsewhere.example:${appUrl.port}/app.html`).catch((e) => e);
  check(!(rebound && typeof rebound.status === "function" && rebound.status() === 200),
        "a rebound host name does not get the app page");

  // The session handed over is the program's now; a fresh page learns it.
  await page.reload();
  status = await statusOf(page, ["has-session", "needs-session", "unreachable", "refused"]);
  await page.screenshot({ path: path.join(options.artefacts, "app-session.png"), fullPage: true });
  check(status.state === "has-session" && status.id === options.id,
        `a fresh page learns the program's session (${status.state}: ${status.id})`);
  console.log("browser test passed");
} catch (error) {
  console.error(String(error && error.stack ? error.stack : error));
  process.exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  if (foreign) foreign.close();
  if (child && child.exitCode === null) child.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
}
