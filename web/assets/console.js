// The web console's pages. Every value from the server is put on the page as
// text (textContent, value), never as markup.
'use strict';

const state = { csrf: '', page: 'room', poll: 0, pollRound: 0, pollFailure: '' };
const UNREACHABLE = '连不上服务器';

function $(id) { return document.getElementById(id); }

// A refusal, or a server out of reach, is put to the operator in a message
// box, unless `quiet`: a page that follows the room reports it on the
// message line instead.
async function api(method, path, body, quiet) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-CSRF-Token'] = state.csrf;
    options.body = JSON.stringify(body || {});
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    if (!quiet) await tell(UNREACHABLE);
    throw new Error(UNREACHABLE);
  }
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (response.status === 401 && path !== '/api/login') {
    showLogin('');
    throw new Error(data.error || '请先登录');
  }
  if (!response.ok && path !== '/api/login') {
    const error = data.error || ('HTTP ' + response.status);
    if (!quiet) await tell(error);
    throw new Error(error);
  }
  return { status: response.status, data };
}

// The message boxes: one OK button, or Yes and No.
function dialog(text, question) {
  const box = $('dialog');
  $('dialog-text').textContent = text;
  $('dialog-yes').hidden = !question;
  $('dialog-no').hidden = !question;
  $('dialog-ok').hidden = question;
  box.returnValue = '';
  box.showModal();
  return new Promise(resolve => {
    box.addEventListener('close', () => resolve(box.returnValue === 'yes'), { once: true });
  });
}
function tell(text) { return dialog(text, false); }
function confirmText(text) { return dialog(text, true); }

// Asks the server, which checks as the window does; a question it returns
// is put to the operator, and only a Yes sends the action again, confirmed.
// The answer, or null when the operator said No.
async function confirmedPost(path, body) {
  let { data } = await api('POST', path, Object.assign({ confirmed: false }, body));
  if (data.confirm) {
    if (!await confirmText(data.confirm)) return null;
    ({ data } = await api('POST', path, Object.assign({ confirmed: true }, body)));
  }
  return data;
}

// What the last action did, on the page until the next action starts.
function report(text, refused) {
  const line = $('message');
  line.textContent = text;
  line.classList.toggle('refused', Boolean(refused));
  line.hidden = !text;
}

// The room's name and port, asked before the login: on the login page and
// in the page's title, so that an operator of several rooms knows which one
// he is in.
async function nameTheRoom() {
  const response = await fetch('/api/name', { credentials: 'same-origin' });
  if (!response.ok) return;
  const { title, port } = await response.json();
  const name = title + ' · 端口 ' + port;
  $('login-room').textContent = name;
  document.title = name + ' - 梭哈服务器 网页控制台';
}

// ------------------------------------------------------------ text in GBK

// The bytes a character takes in GBK, as the window counts them: one for
// ASCII and for a character GBK lacks (it goes out as "?"), two for the rest.
// GBK has no character outside the BMP and its euro sign takes one byte.
function gbkBytes(character) {
  const code = character.codePointAt(0);
  return code < 0x80 || code > 0xffff || code === 0x20ac ? 1 : 2;
}

// Keeps a field within a number of GBK bytes as the window's fields do: of
// what was just typed or pasted, the characters that do not fit are dropped
// whole; then, if the text still does not fit, characters from its end.
function fitGbk(field, maxBytes) {
  const characters = Array.from(field.value, c => (c.codePointAt(0) > 0xffff ? '?' : c));
  let total = characters.reduce((sum, c) => sum + gbkBytes(c), 0);
  if (total <= maxBytes && characters.join('') === field.value) return;
  const beforeCursor = Array.from(field.value.slice(0, field.selectionStart)).length;
  const kept = characters.map(() => true);
  const drop = i => { kept[i] = false; total -= gbkBytes(characters[i]); };
  for (let i = beforeCursor - 1; i >= 0 && total > maxBytes; --i) drop(i);
  for (let i = characters.length - 1; i >= beforeCursor && total > maxBytes; --i) drop(i);
  const cursor = characters.slice(0, beforeCursor).filter((c, i) => kept[i]).join('').length;
  field.value = characters.filter((c, i) => kept[i]).join('');
  field.setSelectionRange(cursor, cursor);
}

// ------------------------------------------------------------ login

function showLogin(error) {
  stopPolling();
  report('');
  $('console').hidden = true;
  $('login').hidden = false;
  $('login-error').textContent = error;
  $('login-password').value = '';
  $('login-password').focus();
}

function showConsole(session) {
  state.csrf = session.csrf;
  $('who').textContent = session.administrator;
  $('login').hidden = true;
  $('console').hidden = false;
  showPage(state.page);
}

async function login(event) {
  event.preventDefault();
  const password = $('login-password').value;
  if (password === '') return; // as the unlock dialog: nothing to check
  const { status, data } = await api('POST', '/api/login',
    { administrator: $('login-administrator').value, password });
  if (status === 200) showConsole(data);
  else showLogin(data.error || ('HTTP ' + status));
}

async function logout() {
  await api('POST', '/api/logout');
  state.csrf = '';
  showLogin('');
}

// ------------------------------------------------------------ pages

const pages = {
  room: { show: () => startPolling(refreshRoom, 1000) },
  traffic: { show: () => startPolling(refreshTraffic, 2000) },
  players: { show: refreshPlayers },
  points: { show: () => $('points-user').focus() },
  settings: { show: loadSettings },
  log: { show: () => {} },
};

function showPage(name) {
  stopPolling();
  state.page = name;
  for (const page of document.querySelectorAll('.page')) page.hidden = page.id !== 'page-' + name;
  for (const button of document.querySelectorAll('nav button'))
    button.classList.toggle('active', button.dataset.page === name);
  pages[name].show();
}

// A page that follows the room asks again once each answer is in, never
// twice at once. A refresh that fails keeps the page asking and says so on
// the message line, so that figures from before a break never pass for the
// room's; the line is cleared when the room answers again, unless an action
// has reported since.
function startPolling(refresh, interval) {
  const round = ++state.pollRound;
  const tick = async () => {
    try {
      await refresh(true);
      if (state.pollFailure && $('message').textContent === state.pollFailure) report('');
      state.pollFailure = '';
    } catch (error) {
      if (round !== state.pollRound) return; // logged out, or another page
      state.pollFailure = error.message + '，正在重试';
      report(state.pollFailure, true);
    }
    if (round === state.pollRound) state.poll = window.setTimeout(tick, interval);
  };
  tick();
}

function stopPolling() {
  ++state.pollRound;
  window.clearTimeout(state.poll);
  state.poll = 0;
}

function fillTable(table, rows) {
  const body = table.tBodies[0];
  body.replaceChildren();
  for (const row of rows) {
    const tr = body.insertRow();
    for (const value of row) tr.insertCell().textContent = value;
  }
}

// ------------------------------------------------------------ room

async function refreshRoom(quiet) {
  const { data } = await api('GET', '/api/room', undefined, quiet);
  $('room-state').textContent = data.listening ? '运行' : '停止';
  $('room-connections').textContent = data.connections;
  $('title').textContent = data.title || '梭哈服务器';
  const toggle = $('room-toggle');
  toggle.disabled = false;
  toggle.textContent = data.listening ? '停止' : '启动';
  const tables = $('room-tables');
  tables.replaceChildren();
  for (const table of data.tables) {
    const box = document.createElement('div');
    box.className = 'table';
    const title = document.createElement('h3');
    title.textContent = table.title;
    box.append(title);
    const seats = document.createElement('ol');
    for (const seat of table.seats) seats.append(seatItem(seat));
    box.append(seats);
    tables.append(box);
  }
}

// A seat: its name, and for a taken seat its state and, at a counted table,
// the balance the table was last told.
function seatItem(seat) {
  const item = document.createElement('li');
  item.className = seat.taken ? 'seat taken' : 'seat';
  item.dataset.state = seat.state;
  const part = (className, text) => {
    const span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    item.append(span);
  };
  part('name', seat.name);
  if (seat.taken) part('state', seat.state);
  if (seat.points !== undefined) part('points', seat.points);
  return item;
}

async function toggleRoom() {
  const stopping = $('room-toggle').textContent === '停止';
  const data = await confirmedPost(stopping ? '/api/room/stop' : '/api/room/start', {});
  if (!data) return report('未' + (stopping ? '停止' : '启动'));
  if (data.message) {
    report(data.message, true);
    await tell(data.message);
  } else {
    report(stopping ? '梭哈服务器已停止' : '梭哈服务器已启动');
  }
  await refreshRoom();
}

async function refreshTraffic(quiet) {
  const { data } = await api('GET', '/api/traffic', undefined, quiet);
  const box = $('traffic-lines');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.textContent = data.lines.join('\n');
  if (atEnd) box.scrollTop = box.scrollHeight;
}

// ------------------------------------------------------------ players and log

// The button stays disabled while its listing is fetched.
async function withButtonDisabled(id, fetchListing) {
  const button = $(id);
  button.disabled = true;
  try {
    await fetchListing();
  } finally {
    button.disabled = false;
  }
}

function refreshPlayers() {
  return withButtonDisabled('players-refresh', async () => {
    const search = encodeURIComponent($('players-search').value);
    const { data } = await api('GET', '/api/players?search=' + search);
    $('players-accounts').textContent = '用户总数:' + data.accounts;
    $('players-counts').textContent = '用户总点数:' + data.counts;
    $('players-bonus').textContent = '总红点:' + data.bonus;
    fillTable($('players-table'), data.rows);
  });
}

function refreshLog() {
  return withButtonDisabled('log-refresh', async () => {
    const { data } = await api('GET', '/api/log');
    fillTable($('log-table'), data.rows);
  });
}

// ------------------------------------------------------------ points

function showBalance(field, counts) {
  $(field).value = counts === null || counts === undefined ? '' : counts;
}

async function lookUp(nameField, countsField) {
  const name = encodeURIComponent($(nameField).value);
  const { data } = await api('GET', '/api/account?name=' + name);
  showBalance(countsField, data.counts);
}

// A points action: the balances shown as they are now, and a line that says
// what was done (done(data) gives it), was refused, or was not asked for.
async function pointsAction(path, body, show, done) {
  const data = await confirmedPost(path, body);
  if (!data) return report('未作改动');
  show(data);
  if (data.done) report(done(data));
  else if (data.message) report(data.message, true);
  if (data.message) await tell(data.message);
}

function changePoints(path, verb) {
  const name = $('points-user').value, amount = $('points-amount').value;
  return pointsAction(path, { name, amount }, data => {
    showBalance('points-user-counts', data.counts);
    if (data.done) $('points-amount').value = '';
  }, data => '已为 ' + name + ' ' + verb + ' ' + amount + ' 点，现有 ' + data.counts + ' 点');
}

function transferPoints() {
  const body = { source: $('points-source').value, target: $('points-target').value, amount: $('points-move').value };
  return pointsAction('/api/points/transfer', body, data => {
    showBalance('points-source-counts', data.source);
    showBalance('points-target-counts', data.target);
    if (data.done) $('points-move').value = '';
  }, data => '已从 ' + body.source + ' 转移 ' + body.amount + ' 点到 ' + body.target + '，' +
     body.source + ' 现有 ' + data.source + ' 点，' + body.target + ' 现有 ' + data.target + ' 点');
}

function digitsOnly(field) {
  field.addEventListener('input', () => { field.value = field.value.replace(/[^0-9]/g, ''); });
}

// ------------------------------------------------------------ settings

async function loadSettings() {
  const { data } = await api('GET', '/api/settings');
  $('set-bonus').value = data.BONUS;
  $('set-counts').value = data.COUNTS;
  $('set-sys2').checked = data.SYS2;
  $('set-sys3').checked = data.SYS3;
  $('set-sys4').checked = data.SYS4;
}

async function saveSettings() {
  const { data } = await api('POST', '/api/settings', {
    BONUS: $('set-bonus').value, COUNTS: $('set-counts').value,
    SYS2: $('set-sys2').checked, SYS3: $('set-sys3').checked, SYS4: $('set-sys4').checked,
  });
  report(data.message);
  await tell(data.message);
}

async function changePassword() {
  const { data } = await api('POST', '/api/admin/password', {
    administrator: $('admin-number').value, current: $('admin-current').value,
    password: $('admin-new').value, confirmation: $('admin-confirm').value,
  });
  if (data.changed) for (const id of ['admin-current', 'admin-new', 'admin-confirm']) $(id).value = '';
  report(data.message, !data.changed);
  await tell(data.message);
}

// ------------------------------------------------------------ start

function on(id, event, handler) {
  $(id).addEventListener(event, e => { handler(e).catch(() => {}); });
}

// An action that changes something: the line of the one before goes first.
function onAction(id, handler) {
  on(id, 'click', e => {
    report('');
    return handler(e);
  });
}

document.addEventListener('DOMContentLoaded', async () => {
  $('login-form').addEventListener('submit', e => { login(e).catch(() => {}); });
  on('logout', 'click', logout);
  for (const button of document.querySelectorAll('nav button'))
    button.addEventListener('click', () => showPage(button.dataset.page));
  onAction('room-toggle', toggleRoom);
  on('players-refresh', 'click', refreshPlayers);
  $('players-search').addEventListener('keydown', e => { if (e.key === 'Enter') refreshPlayers().catch(() => {}); });
  on('log-refresh', 'click', refreshLog);
  on('points-user', 'change', () => lookUp('points-user', 'points-user-counts'));
  on('points-source', 'change', () => lookUp('points-source', 'points-source-counts'));
  on('points-target', 'change', () => lookUp('points-target', 'points-target-counts'));
  digitsOnly($('points-amount'));
  digitsOnly($('points-move'));
  for (const field of document.querySelectorAll('input[data-gbk-bytes]'))
    field.addEventListener('input', () => fitGbk(field, Number(field.dataset.gbkBytes)));
  onAction('points-add', () => changePoints('/api/points/add', '加上'));
  onAction('points-cut', () => changePoints('/api/points/subtract', '减去'));
  onAction('points-transfer', transferPoints);
  onAction('settings-save', saveSettings);
  onAction('admin-save', changePassword);
  for (const form of ['change-form', 'transfer-form', 'password-form', 'parameter-form'])
    $(form).addEventListener('submit', e => e.preventDefault());
  nameTheRoom().catch(() => {});
  const response = await fetch('/api/session', { credentials: 'same-origin' });
  if (response.ok) showConsole(await response.json());
  else showLogin('');
});
