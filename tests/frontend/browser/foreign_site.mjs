// Another origin that tries to flip the day view's switch, with and without the header our page
// sends; shared by the day view's browser tests.
import http from "node:http";

export function startForeignSite() {
  const body = `<!doctype html><title>elsewhere</title><script>
    window.tryPause = async (address) => {
      const outcomes = [];
      try {
        const r = await fetch(address, { method: "POST", headers: { "X-Trellivo-Action": "switch" } });
        outcomes.push("answered " + r.status);
      } catch (e) { outcomes.push("blocked"); }
      try {
        await fetch(address, { method: "POST", mode: "no-cors" });
        outcomes.push("sent");
      } catch (e) { outcomes.push("blocked"); }
      return outcomes;
    };
  </script>`;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
