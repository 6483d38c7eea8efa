// Drives the fernquill program as MCP clients start it: without arguments,
// over standard input and output, where every launch is a bridge to the
// profile's companion daemon. The home directory (with its catalog) is made
// fresh for the run; daemons left by the run are stopped at its end.
// Usage: node companion_driver.mjs <scenario> stdio <fernquill>

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { check, checkEqual, eventually, runDriver, sleep } from './harness.mjs';

const CATALOG = `[ssh_servers.web1]
host = "10.20.0.5"
username = "deploy"

[ssh_servers.db]
host = "db.internal"
username = "postgres"
`;

let home = '';

function prepareEnvironment() {
  const dir = mkdtempSync(join(tmpdir(), 'fernquill-companion-'));
  home = join(dir, 'home');
  mkdirSync(join(home, '.fernquill'), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, '.fernquill', 'servers.toml'), CATALOG, { mode: 0o600 });
  for (const name of Object.keys(process.env)) {
    if (name.startsWith('FERNQUILL_')) delete process.env[name];
  }
  process.env.HOME = home;
  process.on('exit', () => {
    for (const pid of daemonPids()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    rmSync(dir, { recursive: true, force: true });
  });
}

// The published endpoint documents of the run's daemons.
function endpoints() {
  const runtime = join(home, '.fernquill', 'profiles', 'runtime');
  if (!existsSync(runtime)) return [];
  const found = [];
  for (const key of readdirSync(runtime)) {
    const file = join(runtime, key, 'endpoint.json');
    if (!existsSync(file)) continue;
    try {
      found.push(JSON.parse(readFileSync(file, 'utf8')));
    } catch {
      // being replaced right now
    }
  }
  return found;
}

function daemonPids() {
  return endpoints().map((endpoint) => endpoint.pid).filter((pid) => Number.isInteger(pid) && pid > 0);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function listServers(client, what) {
  const result = await client.callTool({ name: 'ssh_list_servers', arguments: {} });
  checkEqual(result.isError ?? false, false, `${what}: error flag`);
  checkEqual(result.structuredContent?.count, 2, `${what}: server count`);
}

// Within the limit or a failure: a bridge must never leave its client hanging.
function within(ms, promise, what) {
  return Promise.race([
    promise,
    sleep(ms).then(() => {
      throw new Error(`${what}: no answer within ${ms} ms`);
    }),
  ]);
}

const scenarios = {
  // Two client runs at once share one daemon.
  async shared_daemon(target) {
    const started = Date.now();
    const first = await target.connect();
    const { tools } = await first.client.listTools();
    checkEqual(tools.length, 44, 'number of tools');
    // Generous for sanitizer builds; a release build answers within a second or two.
    check(Date.now() - started < 20000, `first tools/list after ${Date.now() - started} ms`);
    const [daemon] = await eventually(async () => (daemonPids().length === 1 ? daemonPids() : null), 10000,
      'one published daemon');

    const second = await target.connect();
    await Promise.all([listServers(first.client, 'first client'), listServers(second.client, 'second client')]);
    checkEqual(daemonPids(), [daemon], 'the second run reuses the daemon');
    check(alive(daemon), 'the daemon runs');
  },

  // The daemon dies under an attached client: the next call is answered by
  // a new daemon, or fails; it never hangs.
  async daemon_killed(target) {
    const { client } = await target.connect();
    await listServers(client, 'before the kill');
    const [daemon] = await eventually(async () => (daemonPids().length === 1 ? daemonPids() : null), 10000,
      'one published daemon');
    process.kill(daemon, 'SIGKILL');
    await eventually(async () => !alive(daemon), 5000, 'the daemon is gone');
    await within(60000, listServers(client, 'after the kill'), 'a call after the daemon was killed');
    const [replacement] = await eventually(
      async () => (daemonPids().some((pid) => pid !== daemon && alive(pid)) ? daemonPids() : null), 10000,
      'a new daemon');
    check(replacement !== daemon, 'a new daemon serves the client');
  },

  // A daemon killed outright leaves its endpoint document behind; the next
  // client run is not misled by it.
  async stale_endpoint(target) {
    const first = await target.connect();
    await listServers(first.client, 'first run');
    const [daemon] = await eventually(async () => (daemonPids().length === 1 ? daemonPids() : null), 10000,
      'one published daemon');
    await first.client.close();
    process.kill(daemon, 'SIGKILL');
    await eventually(async () => !alive(daemon), 5000, 'the daemon is gone');
    checkEqual(daemonPids(), [daemon], 'the stale endpoint document is still there');
    const second = await within(60000, target.connect(), 'connecting past a stale endpoint');
    await listServers(second.client, 'second run');
    check(daemonPids().every((pid) => pid !== daemon), 'the stale endpoint was replaced');
  },
};

prepareEnvironment();
await runDriver(scenarios);
