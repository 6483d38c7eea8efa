// MCP serving figures of the fernquill program, measured with the SDK client
// that the tests use (install it with scripts/install-deps.sh):
//   - start-up: from starting `fernquill --http` to the first answered
//     tools/list;
//   - tools/call round trips per second of ssh_list_servers over Streamable
//     HTTP with 1 and with 16 concurrent clients;
//   - the extra round-trip latency of the stdio bridge (through the companion
//     daemon) against the HTTP server, both answering ssh_list_servers.
//
//   node bench/mcp/mcp_bench.mjs <path to fernquill> [seconds per rate run]

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sdk = new URL('../../tests/mcp_sdk/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { Client } = await import(new URL('client/index.js', sdk));
const { StdioClientTransport } = await import(new URL('client/stdio.js', sdk));
const { StreamableHTTPClientTransport } = await import(new URL('client/streamableHttp.js', sdk));

const [program, secondsText = '5'] = process.argv.slice(2);
if (!program) {
  console.error('usage: node mcp_bench.mjs <fernquill> [seconds]');
  process.exit(2);
}
const seconds = Number(secondsText);

const dir = mkdtempSync(join(tmpdir(), 'fernquill-mcp-bench-'));
const home = join(dir, 'home');
mkdirSync(join(home, '.fernquill'), { recursive: true, mode: 0o700 });
writeFileSync(join(home, '.fernquill', 'servers.toml'),
  '[ssh_servers.web1]\nhost = "10.0.0.5"\nuser = "deploy"\n\n[ssh_servers.db]\nhost = "db.internal"\nuser = "pg"\n');
const env = { PATH: process.env.PATH, HOME: home };
const children = [];
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  const runtime = join(home, '.fernquill', 'profiles', 'runtime');
  try {
    for (const key of readdirSync(runtime)) {
      const { pid } = JSON.parse(readFileSync(join(runtime, key, 'endpoint.json'), 'utf8'));
      process.kill(pid, 'SIGKILL');
    }
  } catch {
    // no daemon
  }
  rmSync(dir, { recursive: true, force: true });
});

const info = { name: 'fernquill-bench', version: '1.0.0' };
const now = () => performance.now();

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function httpClient(endpoint, token) {
  const client = new Client(info, { capabilities: {} });
  await client.connect(new StreamableHTTPClientTransport(endpoint, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  }));
  return client;
}

const listServers = (client) => client.callTool({ name: 'ssh_list_servers', arguments: {} });

// Start-up: spawn, then try tools/list until it is answered.
const token = randomBytes(18).toString('base64url');
const port = await freePort();
const startedAt = now();
const server = spawn(program, ['--http', '--bind', `127.0.0.1:${port}`],
  { env: { ...env, FERNQUILL_HTTP_BEARER_TOKEN: token }, stdio: ['ignore', 'ignore', 'ignore'] });
children.push(server);
const endpoint = new URL(`http://127.0.0.1:${port}/mcp`);
let first;
for (;;) {
  try {
    first = await httpClient(endpoint, token);
    await first.listTools();
    break;
  } catch {
    if (now() - startedAt > 60000) throw new Error('the HTTP server did not answer within 60 s');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
const startupMs = now() - startedAt;

// Round trips per second with `count` clients calling back to back.
async function rate(count) {
  const clients = [first];
  while (clients.length < count) clients.push(await httpClient(endpoint, token));
  let calls = 0;
  const until = now() + seconds * 1000;
  await Promise.all(clients.map(async (client) => {
    while (now() < until) {
      await listServers(client);
      ++calls;
    }
  }));
  return calls / seconds;
}
const one = await rate(1);
const sixteen = await rate(16);

// Median latency of sequential calls on one client.
async function median(client, n = 200) {
  for (let i = 0; i < 20; ++i) await listServers(client);
  const samples = [];
  for (let i = 0; i < n; ++i) {
    const start = now();
    await listServers(client);
    samples.push(now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
}
const httpMs = await median(first);
const bridged = new Client(info, { capabilities: {} });
await bridged.connect(new StdioClientTransport({ command: program, args: [], env, stderr: 'ignore' }));
const bridgeMs = await median(bridged);
await bridged.close();

console.log(`start-up to the first answered tools/list: ${startupMs.toFixed(1)} ms`);
console.log(`ssh_list_servers over HTTP, 1 client:   ${one.toFixed(0)} calls/s`);
console.log(`ssh_list_servers over HTTP, 16 clients: ${sixteen.toFixed(0)} calls/s`);
console.log(`median round trip: HTTP ${httpMs.toFixed(3)} ms, stdio bridge ${bridgeMs.toFixed(3)} ms, ` +
  `bridge extra ${(bridgeMs - httpMs).toFixed(3)} ms`);
process.exit(0);
