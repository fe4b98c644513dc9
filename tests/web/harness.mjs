// Runs the program for browser tests and benchmarks: a fresh HOME with settings that offer the
// signal generator, the web interface copied into the program's web folder, the program started
// and stopped as a child process, and Debian's Chromium driven by playwright-core.
// The program listens on its fixed ports 4336 and 1336; run these scripts inside a private
// network namespace (tests/web/run-isolated.sh) so that nothing else collides with them.
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';

export const httpBase = 'http://127.0.0.1:4336';

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function channelNames(count) {
  const tenTwenty = ['Fp1', 'Fp2', 'F7', 'F3', 'Fz', 'F4', 'F8', 'T3', 'C3', 'Cz', 'C4', 'T4', 'T5',
    'P3', 'Pz', 'P4', 'T6', 'O1', 'Oz', 'O2', 'A1'];
  const names = [];
  for (let i = 0; i < count; i++) names.push(i < tenTwenty.length ? tenTwenty[i] : `E${i + 1}`);
  return names;
}

// Makes a fresh HOME. options: channels (names), rate (Hz), signal (generator type name),
// recordLabels (text of the RecordLabels setting), favourite (device name).
export function makeHome(webFolder, options = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-web-'));
  const config = path.join(home, '.local/share/Calvarin');
  fs.mkdirSync(path.join(config, 'http'), {recursive: true});
  fs.mkdirSync(path.join(home, 'Documents'), {recursive: true});
  fs.cpSync(webFolder, path.join(config, 'http'), {recursive: true});
  const escape = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const settings = [
    '<?xml version="1.0" encoding="UTF-8"?>', '<OrvexSettings>',
    ' <DeviceDebug>true</DeviceDebug>', ' <CheckForNewVersion>false</CheckForNewVersion>',
    ' <Language>en_US</Language>',
    ` <FavoriteDevice>${escape(options.favourite || '')}</FavoriteDevice>`,
    ` <RecordLabels>${escape(options.recordLabels || '')}</RecordLabels>`,
    '</OrvexSettings>', ''];
  fs.writeFileSync(path.join(config, 'Settings.xml'), settings.join('\n'));
  const virtual = [
    '<?xml version="1.0" encoding="UTF-8"?>', '<VirtualDevicesSettings>',
    ' <IsEnabled>true</IsEnabled>',
    ` <SignalType>${escape(options.signal || 'DoubleSine')}</SignalType>`,
    ` <GeneratorSamplingRate>${options.rate || 250}</GeneratorSamplingRate>`,
    ' <GeneratorAmplitude>40</GeneratorAmplitude>',
    ' <GeneratorBaseFrequency>10</GeneratorBaseFrequency>',
    ' <GeneratorSecondFrequency>3</GeneratorSecondFrequency>',
    ' <GeneratorFrequencyIncrement>0.5</GeneratorFrequencyIncrement>',
    ` <GeneratorChannelNames>${escape((options.channels || channelNames(8)).join(','))}</GeneratorChannelNames>`,
    '</VirtualDevicesSettings>', ''];
  fs.writeFileSync(path.join(config, 'VirtualDevices.xml'), virtual.join('\n'));
  return home;
}

async function httpOk(url) {
  try {
    const reply = await fetch(url, {signal: AbortSignal.timeout(1000)});
    return reply.ok;
  } catch (e) {
    return false;
  }
}

export async function waitUntil(what, condition, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await condition()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Program {
  constructor(binary, home) {
    this.binary = path.resolve(binary);
    this.home = home;
    this.child = null;
    this.output = '';
  }

  async start() {
    const env = {...process.env, HOME: this.home, QT_QPA_PLATFORM: 'offscreen',
      QT_LOGGING_RULES: 'qt.bluetooth*=false'};
    for (const key of Object.keys(env)) if (key.startsWith('XDG_')) delete env[key];
    this.child = spawn(this.binary, [], {env, cwd: this.home, stdio: ['ignore', 'pipe', 'pipe']});
    const keep = (chunk) => {
      this.output += chunk;
      if (this.output.length > 200000) this.output = this.output.slice(-100000);
    };
    this.child.stdout.on('data', keep);
    this.child.stderr.on('data', keep);
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({code, signal})));
    await waitUntil('the program to answer', () => httpOk(`${httpBase}/version`), 60000);
  }

  async stop() {
    if (!this.child) return null;
    this.child.kill('SIGTERM');
    const outcome = await Promise.race([this.exited, sleep(30000).then(() => null)]);
    if (!outcome) this.child.kill('SIGKILL');
    this.child = null;
    return outcome;
  }

  async command(name, args = {}) {
    const query = new URLSearchParams(args).toString();
    const reply = await fetch(`${httpBase}/${name}${query ? `?${query}` : ''}`,
      {signal: AbortSignal.timeout(10000)});
    return reply.json();
  }
}

// args: further Chromium switches (for instance --host-resolver-rules).
export async function launchBrowser(args = []) {
  return chromium.launch({executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', ...args]});
}

export function python(code, ...args) {
  return execFileSync('/usr/bin/python3', ['-c', code, ...args], {encoding: 'utf8'});
}
