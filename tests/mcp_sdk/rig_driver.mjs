// Drives the fernquill program with the SDK client against real servers: the
// test that runs it starts an sshd and prepares a home directory whose
// catalog names it "rig" (and "rigdeny", the same server under a denying
// guard), then passes that home in FERNQUILL_SDK_RIG_HOME.
// Usage:
//   node rig_driver.mjs <scenario> http <fernquill> --http --bind 127.0.0.1:{port}
//   node rig_driver.mjs <scenario> stdio <fernquill>

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';

import { check, checkEqual, eventually, resultText, runDriver, sleep } from './harness.mjs';

const home = process.env.FERNQUILL_SDK_RIG_HOME;
if (!home) {
  console.error('FERNQUILL_SDK_RIG_HOME names the prepared home directory');
  process.exit(2);
}
for (const name of Object.keys(process.env)) {
  if (name.startsWith('FERNQUILL_')) delete process.env[name];
}
process.env.HOME = home;

// Daemons started by a stdio run end with the run.
process.on('exit', () => {
  const runtime = join(home, '.fernquill', 'profiles', 'runtime');
  if (!existsSync(runtime)) return;
  for (const key of readdirSync(runtime)) {
    try {
      const { pid } = JSON.parse(readFileSync(join(runtime, key, 'endpoint.json'), 'utf8'));
      process.kill(pid, 'SIGTERM');
    } catch {
      // no daemon there
    }
  }
});

async function execute(client, args, options) {
  const result = await client.callTool({ name: 'ssh_execute', arguments: { server: 'rig', ...args } }, undefined,
    options);
  return result;
}

function structured(result, what) {
  const value = result.structuredContent;
  check(value && typeof value === 'object', `${what}: structured content (text: ${resultText(result)})`);
  return value;
}

// A client that answers every elicitation with `answer`, counting the questions.
async function elicitingClient(target, answer) {
  const client = target.client({ elicitation: {} });
  const asked = [];
  client.setRequestHandler(ElicitRequestSchema, async (request) => {
    asked.push(request.params.message);
    return answer;
  });
  await target.attach(client, target.transport());
  return { client, asked };
}

const scenarios = {
  async execute_result(target) {
    const { client } = await target.connect();
    const value = structured(await execute(client, { command: 'printf out; printf err >&2; exit 3' }), 'execute');
    checkEqual([value.server, value.command, value.stdout, value.stderr, value.code, value.success],
      ['rig', 'printf out; printf err >&2; exit 3', 'out', 'err', 3, false], 'result members');
    checkEqual([value.stdoutBytes, value.stderrBytes, value.truncated, value.timedOut, value.signal],
      [3, 3, false, false, null], 'counts and flags');
    check(/^x[0-9a-f]+-[0-9]+$/.test(value.execId), `execId ${value.execId}`);
  },

  async timeout(target) {
    const { client } = await target.connect();
    const started = Date.now();
    const value = structured(await execute(client, { command: 'sleep 30; echo never', timeout: 1000 }), 'timeout');
    checkEqual([value.code, value.timedOut, value.stdout], [124, true, ''], 'timed-out result');
    check(Date.now() - started < 15000, `answered after ${Date.now() - started} ms`);
  },

  async truncation(target) {
    const { client } = await target.connect();
    const value = structured(await execute(client, { command: 'seq 1 100000', maxOutputBytes: 1000 }), 'truncation');
    checkEqual([value.truncated, value.code], [true, 0], 'truncated result');
    check(typeof value.stdoutPath === 'string' && existsSync(value.stdoutPath), `stdoutPath ${value.stdoutPath}`);
    const stored = readFileSync(value.stdoutPath, 'utf8');
    checkEqual(stored.length, 588895, 'the stored output is whole');
    check(Array.isArray(value.errorLines), 'errorLines');
  },

  async guard_denial(target) {
    const { client } = await target.connect({ elicitation: {} });
    const result = await client.callTool({ name: 'ssh_execute', arguments: { server: 'rigdeny', command: 'test -e /nonexistent/fq-sdk && rm -rf /etc' } });
    checkEqual(result.isError, true, 'error flag');
    checkEqual(structured(result, 'denial').code, 'guard_denied', 'code');
  },

  async confirmation_accepted(target) {
    const { client, asked } = await elicitingClient(target, { action: 'accept', content: { execute: true } });
    const value = structured(await execute(client, { command: 'test -e /nonexistent/fq-sdk && rm -rf /etc; echo removed' }), 'accepted');
    checkEqual(asked.length, 1, 'one question');
    check(asked[0].startsWith('Execute on rig?\n'), `question ${JSON.stringify(asked[0])}`);
    checkEqual([value.code, value.stdout], [0, 'removed\n'], 'the command ran once accepted');
  },

  async confirmation_declined(target) {
    const { client, asked } = await elicitingClient(target, { action: 'decline' });
    const result = await execute(client, { command: 'test -e /nonexistent/fq-sdk && rm -rf /etc; echo removed' });
    checkEqual(asked.length, 1, 'one question');
    checkEqual(result.isError, true, 'error flag');
    checkEqual(structured(result, 'declined').code, 'confirmation_declined', 'code');
  },

  async interrupt(target) {
    const { client } = await target.connect();
    const running = execute(client, { command: 'sleep 29.5; echo never' });
    const listed = await eventually(async () => {
      const list = structured(await client.callTool({ name: 'ssh_interrupt', arguments: { action: 'list' } }), 'list');
      const commands = list.executions ?? [];
      return commands.length > 0 ? commands : null;
    }, 20000, 'the running command is listed');
    const stopped = structured(await client.callTool({
      name: 'ssh_interrupt', arguments: { action: 'interrupt', execId: listed[0].execId },
    }), 'interrupt');
    check(stopped.success !== false, `interrupt answer ${JSON.stringify(stopped)}`);
    const value = structured(await running, 'interrupted command');
    check(value.code !== 0 && !value.stdout.includes('never'), `interrupted result ${JSON.stringify(value)}`);
  },

  async progress(target) {
    const { client } = await target.connect();
    const reports = [];
    const value = structured(await execute(client, { command: 'sleep 2.5; echo done' }, {
      onprogress: (progress) => reports.push(progress.message),
    }), 'progress');
    checkEqual(value.stdout, 'done\n', 'result');
    // Reports faster than the delivery merge into the newest one, so which
    // of them arrive varies; the ticks of a 2.5 s command always do.
    const known = /^rig( started|: elapsed \d+ s, captured \d+ bytes| completed; captured \d+ bytes)$/;
    check(reports.every((text) => known.test(text)), `progress reports ${JSON.stringify(reports)}`);
    check(reports.some((text) => text.startsWith('rig: elapsed ')), `ticks among ${JSON.stringify(reports)}`);
  },

  async cancel(target) {
    const { client } = await target.connect();
    const controller = new AbortController();
    const call = execute(client, { command: 'sleep 28.5; echo never' }, { signal: controller.signal });
    await sleep(1500);
    controller.abort('the user changed their mind');
    const failure = await call.then(() => null, (error) => error);
    check(failure !== null, 'the cancelled call was rejected on the client');
    // The command was stopped on the server: a new call runs at once.
    const value = structured(await execute(client, { command: 'echo after' }), 'after the cancellation');
    checkEqual(value.stdout, 'after\n', 'a later call');
  },

  async history(target) {
    const { client } = await target.connect();
    structured(await execute(client, { command: 'echo for-the-history' }), 'execute');
    const file = join(home, '.fernquill', 'history.jsonl');
    await eventually(async () => existsSync(file), 5000, 'the history file');
    const lines = readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    const mine = lines.find((line) => JSON.stringify(line).includes('for-the-history'));
    check(mine, `a history line for the command: ${JSON.stringify(lines)}`);
    const listed = structured(await client.callTool({ name: 'ssh_history', arguments: {} }), 'ssh_history');
    check(JSON.stringify(listed).includes('for-the-history'), 'ssh_history lists the command');
  },

  // Two client runs at once over standard input and output: one daemon, one
  // pooled connection (the test counts the logins on the sshd).
  async shared_pool(target) {
    const first = await target.connect();
    const second = await target.connect();
    const [a, b] = await Promise.all([
      execute(first.client, { command: 'echo first' }),
      execute(second.client, { command: 'echo second' }),
    ]);
    checkEqual([structured(a, 'first').stdout, structured(b, 'second').stdout], ['first\n', 'second\n'], 'outputs');
    const again = structured(await execute(first.client, { command: 'echo again' }), 'again');
    checkEqual(again.stdout, 'again\n', 'a later call');
  },
};

await runDriver(scenarios);
