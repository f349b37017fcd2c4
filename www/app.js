// Pairs the Trellivo tray program with the user's session through its local front end: one
// message per WebSocket connection, "<server>/<session id>", where id 0 asks for the program's
// session. The program answers "-" (no session), "<server>/<id>" (its session) or "0" (it is now
// online with the session handed over), or closes without answering.
"use strict";

(() => {
  const frontEndPort = "18357";
  const loopbackNames = ["127.0.0.1", "localhost", "[::1]"];

  // Served by the program itself, the page talks to the host it came from; served by the web
  // application's site, it talks to the program on this machine.
  function frontEndAddress() {
    if (location.protocol === "http:" && loopbackNames.includes(location.hostname)) {
      return `ws://${location.host}/ws`;
    }
    return `ws://127.0.0.1:${frontEndPort}/ws`;
  }

  const answerLimitMs = 15000;

  // Resolves with the answer text, or null when the program closed without one; rejects when
  // the program cannot be reached at all.
  function exchange(message) {
    return new Promise((resolve, reject) => {
      let opened = false;
      let settled = false;
      const socket = new WebSocket(frontEndAddress());
      const timer = setTimeout(() => finish(() => resolve(null)), answerLimitMs);
      function finish(action) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        action();
        socket.close();
      }
      socket.addEventListener("open", () => {
        opened = true;
        socket.send(message);
      });
      socket.addEventListener("message", (event) => finish(() => resolve(String(event.data))));
      socket.addEventListener("close", () =>
        finish(() => (opened ? resolve(null) : reject(new Error("unreachable")))));
      socket.addEventListener("error", () => {
        if (!opened) finish(() => reject(new Error("unreachable")));
      });
    });
  }

  const status = document.getElementById("status");
  const sessionBox = document.getElementById("session");
  const form = document.getElementById("hand-over");
  const serverInput = document.getElementById("server");
  const idInput = document.getElementById("session-id-input");
  const formError = document.getElementById("form-error");
  const submit = form.querySelector("button");

  function show(state, text) {
    status.dataset.state = state;
    status.textContent = text;
  }

  function showSession(server, id) {
    document.getElementById("session-server").textContent = server;
    document.getElementById("session-id").textContent = id;
    sessionBox.hidden = false;
    form.hidden = true;
  }

  function showUnreachable() {
    show("unreachable", "The Trellivo program is not answering on this computer. Is it running?");
  }

  async function askForSession() {
    show("asking", "Asking the Trellivo program for its session…");
    let answer;
    try {
      answer = await exchange(`${serverInput.value.trim() || location.host}/0`);
    } catch {
      showUnreachable();
      return;
    }
    if (answer === "-") {
      show("needs-session", "The Trellivo program is not connected to an account yet.");
      form.hidden = false;
      serverInput.focus();
      return;
    }
    const slash = answer === null ? -1 : answer.indexOf("/");
    if (slash < 0) {
      show("refused", "The Trellivo program did not answer this page.");
      return;
    }
    show("has-session", "The Trellivo program already has a session.");
    showSession(answer.slice(0, slash), answer.slice(slash + 1));
  }

  async function handOver(event) {
    event.preventDefault();
    const server = serverInput.value.trim();
    const id = idInput.value.trim();
    formError.hidden = true;
    if (!server || server.includes("/")) {
      formError.textContent = "Enter the server as a host name with an optional port, without \"/\".";
      formError.hidden = false;
      return;
    }
    if (!/^[0-9]+$/.test(id) || /^0+$/.test(id) || BigInt(id) > 18446744073709551615n) {
      formError.textContent = "The session id is a positive whole number.";
      formError.hidden = false;
      return;
    }
    submit.disabled = true;
    show("connecting", "Connecting the Trellivo program…");
    let answer;
    try {
      answer = await exchange(`${server}/${id}`);
    } catch {
      submit.disabled = false;
      showUnreachable();
      return;
    }
    submit.disabled = false;
    if (answer === "0") {
      show("online", "The Trellivo program is online.");
      showSession(server, id);
      return;
    }
    show("no-answer",
         "No answer: the Trellivo program could not connect with this session. " +
         "Check the server and the session id, or the program's network access.");
  }

  form.addEventListener("submit", handOver);
  askForSession();
})();
