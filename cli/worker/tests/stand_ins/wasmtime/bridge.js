// Runs one export of a WebAssembly module for the wasmtime stand-in. Requests arrive as
// JSON lines on stdin; each import call is forwarded to the Python host and waits for
// its answer synchronously, so the module runs exactly as under a native host.
const fs = require("fs");

let pending = "";
function readLine() {
  const chunk = Buffer.alloc(65536);
  while (!pending.includes("\n")) {
    const n = fs.readSync(0, chunk, 0, chunk.length, null);
    if (n === 0) throw new Error("host closed the pipe");
    pending += chunk.toString("utf8", 0, n);
  }
  const at = pending.indexOf("\n");
  const line = pending.slice(0, at);
  pending = pending.slice(at + 1);
  return JSON.parse(line);
}
function send(message) {
  fs.writeSync(1, JSON.stringify(message) + "\n");
}

const request = readLine();
let memory = null;
const imports = {};
for (const [module, name] of request.imports) {
  imports[module] = imports[module] || {};
  imports[module][name] = (...args) => {
    const bytes = memory ? Buffer.from(memory.buffer) : Buffer.alloc(0);
    send({ call: [module, name], args, memory: bytes.toString("base64") });
    const answer = readLine();
    for (const [offset, data] of answer.writes) {
      new Uint8Array(memory.buffer).set(Buffer.from(data, "base64"), offset);
    }
    return answer.result === null ? undefined : answer.result;
  };
}
try {
  const module = new WebAssembly.Module(Buffer.from(request.wasm, "base64"));
  const instance = new WebAssembly.Instance(module, imports);
  memory = instance.exports.memory;
  const result = instance.exports[request.export](...request.args);
  send({ done: result === undefined ? null : result });
} catch (error) {
  send({ trap: String(error && error.message || error) });
}
