// Drives the fernquill program's Streamable HTTP endpoint with the SDK
// client, against a small catalog of two servers written for the run.
// Usage: see harness.mjs; the command is typically
//   node fernquill_driver.mjs <scenario> http <fernquill> --http --bind 127.0.0.1:{port}
// The catalog and a fresh home directory are made in a temporary directory
// and handed to the program through FERNQUILL_CONFIG_PATH and HOME.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { check, checkEqual, checkRejects, resultText, runDriver } from './harness.mjs';

const CATALOG = `[ssh_servers.web1]
host = "10.20.0.5"
username = "deploy"
port = 2222
ssh_key = "/keys/web1"
description = "front web server"

[ssh_servers.db]
host = "db.internal"
username = "postgres"
password = "not-a-real-password"
`;

const INSTRUCTIONS =
  'Start remote work with ssh_list_servers and reuse returned server names; do not select targets from local .ssh ' +
  "files. Read the selected tool's Inputs/Result and field descriptions. Example names/IDs/paths are placeholders: " +
  'replace them with user-provided or inspected values. All timeout values are milliseconds (10000 = 10 seconds); ' +
  'Omit timeout for the default. Command timeout=0 disables that deadline; SSH connection limits still apply. Sync ' +
  'timeout=0 is invalid. Read isError, success/code and per-target results before deciding what completed. After an ' +
  'uncertain write, inspect its effect or receipt before retrying. Never print credentials. Save/install success is ' +
  'separate from actual client/service runtime verification. SSH operations and localPath are relative to the ' +
  'computer running this MCP server.';

// The program reads its settings from FERNQUILL_ variables: only the ones the
// run sets reach it.
function prepareEnvironment() {
  const dir = mkdtempSync(join(tmpdir(), 'fernquill-sdk-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const home = join(dir, 'home');
  mkdirSync(home, { mode: 0o700 });
  const catalog = join(dir, 'servers.toml');
  writeFileSync(catalog, CATALOG, { mode: 0o600 });
  for (const name of Object.keys(process.env)) {
    if (name.startsWith('FERNQUILL_')) delete process.env[name];
  }
  process.env.HOME = home;
  process.env.FERNQUILL_CONFIG_PATH = catalog;
}

const scenarios = {
  async initialize(target) {
    const { client, transport } = await target.connect({ elicitation: {} });
    checkEqual(client.getServerVersion(), { name: 'fernquill', version: '7.0.1' }, 'server info');
    checkEqual(client.getServerCapabilities(), { tools: { listChanged: true } }, 'server capabilities');
    checkEqual(client.getInstructions(), INSTRUCTIONS, 'instructions');
    check(typeof transport.sessionId === 'string' && transport.sessionId.length > 0, 'a session id after initialize');
    checkEqual(transport.protocolVersion, '2025-11-25', 'negotiated protocol version');
    await client.ping();
  },

  async tools(target) {
    const { client } = await target.connect();
    const { tools, nextCursor } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    checkEqual(names.length, 44, 'number of tools');
    checkEqual(new Set(names).size, 44, 'distinct tool names');
    const sorted = [...names].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    checkEqual(names, sorted, 'tools ordered by name');
    checkEqual([names[0], names[43]], ['ssh_access_manage', 'ssh_write'], 'first and last tool');
    checkEqual(nextCursor, undefined, 'next cursor');
    for (const tool of tools) {
      checkEqual(tool.inputSchema.type, 'object', `input schema type of ${tool.name}`);
      check(typeof tool.description === 'string' && tool.description.includes('\nExample: '),
        `description of ${tool.name} has its example line`);
      for (const hint of ['readOnlyHint', 'destructiveHint', 'idempotentHint', 'openWorldHint']) {
        checkEqual(typeof tool.annotations?.[hint], 'boolean', `${hint} of ${tool.name}`);
      }
    }
    // A cursor changes nothing: the whole list comes in one page.
    const again = await client.listTools({ cursor: 'page-2' });
    checkEqual(again.tools.map((tool) => tool.name), names, 'tools/list with a cursor');
  },

  async list_servers(target) {
    const { client } = await target.connect();
    const result = await client.callTool({ name: 'ssh_list_servers', arguments: {} });
    checkEqual(result.isError ?? false, false, `error flag (text: ${resultText(result)})`);
    const listed = result.structuredContent;
    check(listed && typeof listed === 'object', 'structured content');
    checkEqual(JSON.parse(resultText(result)), listed, 'the text item carries the same object');
    checkEqual(resultText(result), JSON.stringify(listed, null, 2), 'the text item is the object as pretty JSON');
    checkEqual([listed.success, listed.count], [true, 2], 'success and count');
    const byName = Object.fromEntries(listed.servers.map((server) => [server.name, server]));
    checkEqual(Object.keys(byName).sort(), ['db', 'web1'], 'server names');
    const pick = (server) => ({
      host: server.host,
      port: server.port,
      user: server.user,
      description: server.description,
      source: server.source,
      authentication: server.authentication,
      proxyJump: server.proxyJump,
      addressScope: server.addressScope,
    });
    checkEqual(pick(byName.web1), {
      host: '10.20.0.5',
      port: 2222,
      user: 'deploy',
      description: 'front web server',
      source: 'toml',
      authentication: 'key',
      proxyJump: null,
      addressScope: 'this-device',
    }, 'web1 as listed');
    checkEqual(pick(byName.db), {
      host: 'db.internal',
      port: 22,
      user: 'postgres',
      description: null,
      source: 'toml',
      authentication: 'password',
      proxyJump: null,
      addressScope: 'this-device',
    }, 'db as listed');
    check(!resultText(result).includes('not-a-real-password'), 'the password is not shown');
  },

  async unknown_tool(target) {
    const { client } = await target.connect();
    for (const name of ['ssh_no_such_tool', 'SSH_LIST_SERVERS', '']) {
      const error = await checkRejects(client.callTool({ name, arguments: {} }), `tools/call ${JSON.stringify(name)}`);
      check(error instanceof McpError, `tools/call ${JSON.stringify(name)}: an MCP error, got ${error}`);
      checkEqual([error.code, error.message], [-32602, 'MCP error -32602: tool not found'],
        `tools/call ${JSON.stringify(name)}`);
    }
    const after = await client.callTool({ name: 'ssh_list_servers' });
    checkEqual(after.structuredContent?.count, 2, 'a call after the refusals');
  },

  async bearer(target) {
    for (const [what, token] of [['no Authorization header', null], ['a wrong token', `${target.token}x`]]) {
      const client = target.client();
      const error = await checkRejects(client.connect(target.transport(token)), `initialize with ${what}`);
      checkEqual([error.code, error.message],
        [401, 'Streamable HTTP error: Error POSTing to endpoint: missing or invalid bearer token'],
        `initialize with ${what}`);
      await client.close().catch(() => {});
    }
    const health = await fetch(new URL('/healthz', target.endpoint));
    checkEqual([health.status, await health.text()], [200, 'ok'], 'GET /healthz without a token');
  },
};

prepareEnvironment();
await runDriver(scenarios);
