// What the driver scripts share: reaching a server with the SDK client over
// standard input and output or Streamable HTTP, and reporting a scenario.
//
// A driver is called as
//   node <driver>.mjs <scenario> stdio <command> [args...]
//   node <driver>.mjs <scenario> http <command> [args...]
//   node <driver>.mjs <scenario> url <endpoint-url> <token>
// "stdio" starts the command and speaks over its standard input and output.
// "http" picks a free loopback port, puts it in place of "{port}" in the
// arguments, starts the command with a fresh FERNQUILL_HTTP_BEARER_TOKEN,
// waits until GET /healthz answers and talks to http://127.0.0.1:PORT/mcp
// (FERNQUILL_HTTP_PATH, when set, names another path). "url" talks to a
// server that is already running.
// The exit status is 0 when the scenario held and 1 otherwise, with what
// differed on standard error.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { isDeepStrictEqual, inspect } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

export const CLIENT_INFO = { name: 'fernquill-sdk-tests', version: '1.0.0' };

export class Mismatch extends Error {}

export function check(condition, what) {
  if (!condition) throw new Mismatch(what);
}

export function checkEqual(actual, expected, what) {
  if (!isDeepStrictEqual(actual, expected)) {
    throw new Mismatch(`${what}\n  expected: ${inspect(expected, { depth: 6 })}\n  actual:   ${inspect(actual, { depth: 6 })}`);
  }
}

// Runs `promise`, which must fail; returns its error.
export async function checkRejects(promise, what) {
  try {
    const value = await promise;
    throw new Mismatch(`${what}: expected a failure, got ${inspect(value, { depth: 6 })}`);
  } catch (error) {
    if (error instanceof Mismatch) throw error;
    return error;
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Asks `probe` again until it returns a truthy value or `ms` pass.
export async function eventually(probe, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Mismatch(`${what}: not within ${ms} ms`);
    await sleep(50);
  }
}

// The first text item of a call result.
export function resultText(result) {
  const item = (result.content ?? []).find((entry) => entry.type === 'text');
  return item ? item.text : undefined;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A server program started for an HTTP scenario; stopped when the driver ends.
class SpawnedServer {
  constructor(command, args, env) {
    this.exited = null;
    this.child = spawn(command, args, { env, stdio: ['pipe', 'inherit', 'inherit'] });
    this.child.on('exit', (code, signal) => {
      this.exited = signal ? `signal ${signal}` : `status ${code}`;
    });
    this.child.on('error', (error) => {
      this.exited = `start failure: ${error.message}`;
    });
  }

  async waitHealthy(base, ms) {
    await eventually(async () => {
      if (this.exited) throw new Mismatch(`the server ended before it was ready (${this.exited})`);
      try {
        const answer = await fetch(new URL('/healthz', base));
        return answer.status === 200;
      } catch {
        return false;
      }
    }, ms, 'the server answering GET /healthz');
  }

  // Asks the server to stop (end of standard input and SIGTERM) and returns
  // how it ended.
  async stop() {
    if (!this.exited) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.stdin.end();
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    }
    return this.exited;
  }
}

// How a child process ended, once it has: "status N" or "signal S".
function watchExit(child) {
  const watch = { ended: null };
  watch.done = new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      watch.ended = child.signalCode ? `signal ${child.signalCode}` : `status ${child.exitCode}`;
      resolve();
      return;
    }
    child.once('exit', (code, signal) => {
      watch.ended = signal ? `signal ${signal}` : `status ${code}`;
      resolve();
    });
  });
  return watch;
}

// Where the scenario's server is and how to open clients to it.
export class Target {
  constructor(argv) {
    const [mode, ...rest] = argv;
    this.mode = mode;
    this.rest = rest;
    this.server = null;
    this.clients = [];
    this.stdioExits = [];
    if (!['stdio', 'http', 'url'].includes(mode) || rest.length === 0) {
      throw new Mismatch('usage: <scenario> stdio|http <command> [args...] | <scenario> url <endpoint-url> <token>');
    }
  }

  get http() {
    return this.mode !== 'stdio';
  }

  async start() {
    if (this.mode === 'url') {
      this.endpoint = new URL(this.rest[0]);
      this.token = this.rest[1] ?? '';
      return;
    }
    if (this.mode === 'http') {
      this.token = randomBytes(18).toString('base64url');
      const env = { ...process.env, FERNQUILL_HTTP_BEARER_TOKEN: this.token };
      // The free port may be taken by another process before the server
      // binds it; then the server ends at once and another port is tried.
      for (let attempt = 1; ; ++attempt) {
        const port = await freePort();
        const [command, ...args] = this.rest.map((arg) => arg.replaceAll('{port}', String(port)));
        this.server = new SpawnedServer(command, args, env);
        const base = `http://127.0.0.1:${port}`;
        try {
          await this.server.waitHealthy(base, 30000);
        } catch (error) {
          if (!this.server.exited || attempt === 3) throw error;
          continue;
        }
        this.endpoint = new URL(process.env.FERNQUILL_HTTP_PATH ?? '/mcp', base);
        return;
      }
    }
  }

  // A client that is not connected yet; `capabilities` as the client declares them.
  client(capabilities = {}) {
    return new Client(CLIENT_INFO, { capabilities });
  }

  // A transport to the server; over HTTP with `token` (the server's own by
  // default, none when null).
  transport(token = this.token) {
    if (!this.http) {
      const [command, ...args] = this.rest;
      return new StdioClientTransport({ command, args, env: { ...process.env }, stderr: 'inherit' });
    }
    const headers = token === null ? {} : { Authorization: `Bearer ${token}` };
    return new StreamableHTTPClientTransport(this.endpoint, { requestInit: { headers } });
  }

  // Connects `client` through `transport` and keeps it for stop().
  async attach(client, transport) {
    await client.connect(transport);
    // A server started for standard input and output is this client's own
    // child: how it ends is checked when the client closes.
    if (transport._process) this.stdioExits.push(watchExit(transport._process));
    this.clients.push(client);
  }

  // A connected client.
  async connect(capabilities = {}) {
    const client = this.client(capabilities);
    const transport = this.transport();
    await this.attach(client, transport);
    return { client, transport };
  }

  // Closes the clients and stops the server; returns what went wrong at the
  // end (a server that did not end cleanly).
  async stop() {
    const problems = [];
    for (const client of this.clients) {
      await client.close().catch(() => {});
    }
    for (const watch of this.stdioExits) {
      await Promise.race([watch.done, sleep(10000)]);
      if (watch.ended !== 'status 0') problems.push(`the stdio server ended with ${watch.ended ?? 'no end'}`);
    }
    if (this.server) {
      const ended = await this.server.stop();
      if (ended !== 'status 0') problems.push(`the server ended with ${ended}`);
    }
    return problems;
  }
}

// Runs the named scenario of `scenarios` against the target the command line
// names, within `limitMs`, and exits with its verdict.
export async function runDriver(scenarios, argv = process.argv.slice(2), limitMs = 150000) {
  const [name, ...targetArgs] = argv;
  const scenario = scenarios[name];
  if (!scenario) {
    console.error(`unknown scenario ${inspect(name)}; known: ${Object.keys(scenarios).join(', ')}`);
    process.exit(2);
  }
  let target;
  let failure = null;
  const watchdog = setTimeout(() => {
    console.error(`FAIL ${name}: did not finish within ${limitMs} ms`);
    target?.server?.child.kill('SIGKILL');
    process.exit(1);
  }, limitMs);
  try {
    target = new Target(targetArgs);
    await target.start();
    await scenario(target);
  } catch (error) {
    failure = error;
  }
  if (target) {
    const problems = await target.stop().catch((error) => [String(error)]);
    if (!failure && problems.length > 0) failure = new Mismatch(problems.join('\n'));
  }
  clearTimeout(watchdog);
  if (failure) {
    const detail = failure instanceof Mismatch ? failure.message : inspect(failure);
    console.error(`FAIL ${name} (${target?.mode ?? '?'}): ${detail}`);
    process.exit(1);
  }
  console.log(`ok ${name} (${target.mode})`);
  process.exit(0);
}
