// The plchost web view: the variables as a tree of instance paths with their live values, forces
// and releases with the command line's syntax, the trend, the log and the status line. Every
// name and value goes into the page as text (textContent), never as markup.
"use strict";

const CHANGED_MS = 800; // how long a changed value stays highlighted
const LOG_LINES = 500;
const HISTORY_ROWS = 5000; // rows kept to draw a variable's past when it is picked for the trend

const page = {
  info: null,
  columns: [],
  values: [],
  forced: "",
  changedAt: [],
  cells: [], // per column: {row, value}
  dirty: false,
  rowsReceived: 0,
  missed: 0,
  latencies: [], // ms from the block's arrival in plchost to its arrival here
  trend: null,
  history: [], // the newest rows: {x, v}
  status: null,
};
window.orlinta = page; // for the browser tests and the benchmark

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// --- the token: from the address's fragment (never sent to the server), kept for this tab.

function takeTokenFromAddress() {
  const match = /^#token=([A-Za-z0-9_-]+)$/.exec(location.hash);
  if (match) {
    sessionStorage.setItem("orlinta-token", match[1]);
    history.replaceState(null, "", location.pathname);
  }
  const field = document.getElementById("token");
  field.value = sessionStorage.getItem("orlinta-token") || "";
  field.addEventListener("change", () => sessionStorage.setItem("orlinta-token", field.value));
}

// --- the variable tree

function groupRow(path, depth) {
  const row = element("tr", "group");
  row.dataset.group = path;
  const cell = element("td", "", "▾ " + path.split(".").pop());
  cell.colSpan = 5;
  cell.style.paddingLeft = 0.4 + depth * 1.2 + "em";
  row.appendChild(cell);
  row.addEventListener("click", () => {
    const open = row.dataset.closed === "1";
    row.dataset.closed = open ? "0" : "1";
    cell.textContent = (open ? "▾ " : "▸ ") + path.split(".").pop();
    applyFilter();
  });
  return row;
}

function forceControls(column, variable) {
  const cell = element("td", "force");
  const input = element("input", "force-value");
  input.placeholder = variable.kind === "bool" ? "TRUE / FALSE" : variable.type;
  const force = element("button", "force", "force");
  const release = element("button", "release", "release");
  const message = element("span", "field-message");
  force.type = release.type = "button";
  force.addEventListener("click", () => write("force", variable.name, input.value, message));
  release.addEventListener("click", () => write("release", variable.name, "", message));
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") write("force", variable.name, input.value, message);
  });
  if (page.info && page.info.read_only) force.disabled = release.disabled = input.disabled = true;
  cell.append(input, force, release, message);
  return cell;
}

function variableRow(column, variable, depth) {
  const row = element("tr", depth ? "child" : "");
  row.dataset.name = variable.name;
  const name = element("td", "name", variable.name.split(".").pop());
  name.title = variable.name;
  name.style.paddingLeft = 0.4 + depth * 1.2 + "em";
  const value = element("td", "value", "");
  const pick = element("input", "trend-pick");
  pick.type = "checkbox";
  pick.checked = page.trend.has(column);
  pick.addEventListener("change", () => {
    page.trend.select(column, variable, pick.checked);
    if (pick.checked) page.trend.backfill(column, page.history);
  });
  const pickCell = element("td");
  pickCell.appendChild(pick);
  row.append(name, element("td", "type", variable.type), value, forceControls(column, variable),
    pickCell);
  page.cells[column] = { row, value };
  return row;
}

function buildTable() {
  const body = document.getElementById("rows");
  body.replaceChildren();
  page.cells = [];
  const order = page.columns.map((v, i) => i);
  order.sort((a, b) => page.columns[a].name.localeCompare(page.columns[b].name));
  const groups = new Set();
  for (const column of order) {
    const variable = page.columns[column];
    const parts = variable.name.split(".");
    for (let depth = 1; depth < parts.length; depth++) {
      const path = parts.slice(0, depth).join(".");
      if (!groups.has(path)) {
        groups.add(path);
        body.appendChild(groupRow(path, depth - 1));
      }
    }
    body.appendChild(variableRow(column, variable, parts.length - 1));
  }
  page.values = page.columns.map(() => "");
  page.changedAt = page.columns.map(() => 0);
  applyFilter();
}

function closedAncestor(name) {
  for (const row of document.querySelectorAll("tr.group[data-closed='1']")) {
    if (name.startsWith(row.dataset.group + ".")) return true;
  }
  return false;
}

function applyFilter() {
  const text = document.getElementById("filter").value.trim().toLowerCase();
  let shown = 0;
  const visibleGroups = new Set();
  for (const cell of page.cells) {
    const name = cell.row.dataset.name;
    const match = !text || name.toLowerCase().includes(text);
    cell.row.hidden = !match || closedAncestor(name);
    if (match) {
      shown++;
      const parts = name.split(".");
      for (let d = 1; d < parts.length; d++) visibleGroups.add(parts.slice(0, d).join("."));
    }
  }
  for (const row of document.querySelectorAll("tr.group")) {
    row.hidden = !visibleGroups.has(row.dataset.group) || closedAncestor(row.dataset.group);
  }
  document.getElementById("counts").textContent = shown + " of " + page.columns.length;
}

// --- forces and releases

async function write(verb, name, value, message) {
  message.className = "field-message";
  message.textContent = "…";
  try {
    const response = await fetch("/api/" + verb, {
      method: "POST",
      headers: {
        "Content-Type": "application/x-www-form-urlencoded",
        "X-Orlinta-Token": document.getElementById("token").value,
      },
      body: new URLSearchParams(verb === "force" ? { name, value } : { name }),
    });
    const answer = await response.json();
    message.className = response.ok ? "field-message field-ok" : "field-message field-error";
    message.textContent = response.ok ? answer.message : answer.error;
  } catch (error) {
    message.className = "field-message field-error";
    message.textContent = "plchost did not answer (" + error.message + ")";
  }
}

// --- events from plchost

function takeRows(rows) {
  const now = performance.timeOrigin + performance.now();
  const shown = performance.now();
  for (const row of rows) {
    page.rowsReceived++;
    page.latencies.push(now - row.w / 1000);
    if (page.latencies.length > 20000) page.latencies.splice(0, 10000);
    for (let i = 0; i < row.v.length && i < page.values.length; i++) {
      if (row.v[i] !== page.values[i]) {
        if (page.values[i] !== "") page.changedAt[i] = shown;
        page.values[i] = row.v[i];
      }
    }
    page.forced = row.f;
    page.tick = row.t;
    page.trend.add(row.ns / 1e9, row.v);
    page.history.push({ x: row.ns / 1e9, v: row.v });
  }
  if (page.history.length > HISTORY_ROWS * 1.5) page.history.splice(0, page.history.length - HISTORY_ROWS);
  page.dirty = true;
}

function takeColumns(columns) {
  page.columns = columns;
  page.history = [];
  // A trend column keeps its place: the session only ever adds columns at the end.
  buildTable();
}

function addLogLine(line) {
  const list = document.getElementById("log");
  const item = element("li", "L" + line.level);
  const when = new Date(line.ms).toLocaleTimeString();
  item.append(element("span", "level", line.name), element("span", "", "#" + line.index +
    " tick " + line.tick + " " + when + " " + (line.lost ? "(lost) " : "") + line.text));
  list.appendChild(item);
  while (list.children.length > LOG_LINES) list.firstChild.remove();
  list.scrollTop = list.scrollHeight;
}

function showStatus(status) {
  page.status = status;
  const parts = [];
  const c = status.cycle;
  if (c) {
    parts.push("tick " + c.tick, "cycle " + c.period_us / 1000 + " ms",
      "lateness " + c.latest_us + " µs (max " + c.max_us + ")",
      "late " + c.late + ", missed " + c.missed, c.running ? "running" : "stopped");
  }
  parts.push("blocks " + status.blocks, "browsers " + status.browsers +
    (status.browsers_behind ? " (" + status.browsers_behind + " too slow)" : ""));
  const r = status.retain;
  if (r) {
    parts.push(r.size === 0 ? "nothing retained" : "retain saves " + r.saves +
      (r.failed ? " (" + r.failed + " failed)" : ""));
  }
  parts.push(status.modbus_port === null ? "Modbus off" : "Modbus on port " + status.modbus_port +
    ", " + status.modbus_clients + (status.modbus_clients === 1 ? " client" : " clients"));
  if (status.feed_dropped) parts.push("plchost skipped " + status.feed_dropped + " blocks");
  document.getElementById("status").textContent = parts.join(" · ");
}

function showLagging(missed) {
  page.missed += missed;
  const banner = document.getElementById("lagging");
  banner.hidden = false;
  banner.textContent = "This browser reads too slowly: " + page.missed +
    " updates were skipped (the values shown are the newest).";
}

function showNote(note) {
  const banner = document.getElementById("notes");
  banner.hidden = false;
  banner.textContent = "plchost: " + note.text;
}

function takeHello(hello) {
  page.info = hello.info;
  document.getElementById("title").textContent = "plchost " + hello.info.title +
    (hello.info.read_only ? " (read-only)" : "");
  page.trend.clear();
  takeColumns(hello.columns);
  document.getElementById("log").replaceChildren();
  hello.log.forEach(addLogLine);
  takeRows(hello.history);
}

const HANDLERS = {
  hello: takeHello,
  rows: takeRows,
  columns: takeColumns,
  log: addLogLine,
  status: showStatus,
  note: showNote,
  lagging: (data) => showLagging(data.missed),
};

// One WebSocket; each message is a list of events. A lost connection is tried again each second.
function connect() {
  const state = document.getElementById("connection");
  const socket = new WebSocket("ws://" + location.host + "/api/events");
  socket.addEventListener("open", () => (state.textContent = "live"));
  socket.addEventListener("message", (message) => {
    for (const event of JSON.parse(message.data)) {
      const handler = HANDLERS[event.type];
      if (handler) handler(event.data);
    }
  });
  socket.addEventListener("close", () => {
    state.textContent = "disconnected, trying again…";
    setTimeout(connect, 1000);
  });
}

// --- drawing, once per frame of the display

function paint() {
  if (page.dirty) {
    page.dirty = false;
    const now = performance.now();
    for (let i = 0; i < page.cells.length; i++) {
      const cell = page.cells[i];
      if (!cell) continue;
      if (cell.value.textContent !== page.values[i]) cell.value.textContent = page.values[i];
      const changed = now - page.changedAt[i] < CHANGED_MS;
      cell.value.classList.toggle("changed", changed);
      if (changed) page.dirty = true; // to take the highlight off later
      cell.row.classList.toggle("forced", page.forced[i] === "1");
    }
  }
  page.trend.draw();
  document.getElementById("trend-hint").hidden = page.trend.series.size > 0;
  document.getElementById("span").textContent = "last " + page.trend.span.toFixed(2) + " s";
  requestAnimationFrame(paint);
}

function setUpTrendControls() {
  const trend = page.trend;
  const pause = document.getElementById("pause");
  pause.addEventListener("click", () => {
    trend.setPaused(!trend.paused);
    pause.textContent = trend.paused ? "resume" : "pause";
  });
  document.getElementById("zoom-in").addEventListener("click", () => trend.zoom(0.5));
  document.getElementById("zoom-out").addEventListener("click", () => trend.zoom(2));
  for (const id of ["analog", "lanes"]) {
    document.getElementById(id).addEventListener("wheel", (event) => {
      event.preventDefault();
      trend.zoom(event.deltaY < 0 ? 0.8 : 1.25);
    }, { passive: false });
  }
  document.getElementById("export").addEventListener("click", () => {
    const link = element("a");
    link.href = URL.createObjectURL(new Blob([trend.csv()], { type: "text/csv" }));
    link.download = "trend.csv";
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  });
}

takeTokenFromAddress();
page.trend = new Trend(document.getElementById("analog"), document.getElementById("lanes"));
setUpTrendControls();
document.getElementById("filter").addEventListener("input", applyFilter);
connect();
requestAnimationFrame(paint);
