// The trend: the selected variables over the last seconds, numbers as lines on one chart and
// BOOLs as lanes on another (Chart.js). Points are kept for the longest span; the charts are
// drawn at the display's rate by the page, not once per trace block.
"use strict";

const KEEP_SECONDS = 120;
const LANE_HEIGHT = 1.5;

class Trend {
  constructor(analogCanvas, lanesCanvas) {
    this.series = new Map(); // column index -> {name, kind, points: [{x, y}]}
    this.span = 10; // seconds shown
    this.paused = false;
    this.latest = 0; // newest time, s
    this.frozenAt = 0; // right edge while paused
    this.dirty = false;
    this.analog = new Chart(analogCanvas, this.options(false));
    this.lanes = new Chart(lanesCanvas, this.options(true));
  }

  options(lanes) {
    const trend = this;
    return {
      type: "line",
      data: { datasets: [] },
      options: {
        animation: false,
        parsing: false,
        normalized: true,
        maintainAspectRatio: false,
        spanGaps: true,
        elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
        plugins: {
          decimation: { enabled: !lanes, algorithm: "min-max" },
          legend: { display: !lanes, labels: { boxWidth: 12 } },
          tooltip: { enabled: false },
        },
        scales: {
          x: { type: "linear", title: { display: true, text: "cycle time (s)" } },
          y: lanes
            ? {
                min: -0.25,
                ticks: {
                  stepSize: LANE_HEIGHT,
                  callback: (value) => trend.laneName(value),
                },
              }
            : {},
        },
      },
    };
  }

  laneName(value) {
    const lane = Math.round(value / LANE_HEIGHT);
    const bools = [...this.series.values()].filter((s) => s.kind === "bool");
    return bools[lane] ? bools[lane].name : "";
  }

  has(column) {
    return this.series.has(column);
  }

  select(column, variable, on) {
    if (on) {
      this.series.set(column, { name: variable.name, kind: variable.kind, points: [] });
    } else {
      this.series.delete(column);
    }
    this.rebuild();
  }

  clear() {
    this.series.clear();
    this.rebuild();
  }

  rebuild() {
    const colors = ["#1d5fb3", "#b3261e", "#24703a", "#a15c00", "#6a3fb3", "#00838f"];
    const analog = [];
    const lanes = [];
    let lane = 0;
    for (const s of this.series.values()) {
      const color = colors[(analog.length + lanes.length) % colors.length];
      const dataset = { label: s.name, data: [], borderColor: color, backgroundColor: color };
      if (s.kind === "bool") {
        dataset.stepped = true;
        s.lane = lane++;
        lanes.push(dataset);
      } else {
        analog.push(dataset);
      }
      s.dataset = dataset;
    }
    this.analog.data.datasets = analog;
    this.lanes.data.datasets = lanes;
    this.lanes.options.scales.y.max = Math.max(lane, 1) * LANE_HEIGHT;
    // A lane that moved redraws its points at its new height.
    for (const s of this.series.values()) {
      if (s.kind !== "bool") continue;
      for (const p of s.points) p.y = (p.text === "TRUE" ? 1 : 0) + s.lane * LANE_HEIGHT;
    }
    this.analog.canvas.parentNode.hidden = analog.length === 0 && lanes.length > 0;
    this.lanes.canvas.parentNode.hidden = lanes.length === 0;
    this.dirty = true;
  }

  // One trace row's values (text) at cycle time x (s).
  add(x, values) {
    this.latest = x;
    for (const [column, s] of this.series) this.addPoint(s, x, values[column]);
    this.dirty = true;
  }

  addPoint(s, x, text) {
    let y;
    if (s.kind === "bool") {
      y = text === "TRUE" ? s.lane * LANE_HEIGHT + 1 : s.lane * LANE_HEIGHT;
    } else {
      y = Number.parseFloat(text.replace(/^[A-Za-z_]*#/, ""));
      if (!Number.isFinite(y)) return;
    }
    s.points.push({ x, y, text });
    const old = s.points.length > 4 && s.points[0].x < x - KEEP_SECONDS;
    if (old) s.points.splice(0, s.points.findIndex((p) => p.x >= x - KEEP_SECONDS));
  }

  // A variable just picked: its past from the rows the page kept ({x, v}).
  backfill(column, rows) {
    const s = this.series.get(column);
    if (!s) return;
    s.points = [];
    for (const row of rows) this.addPoint(s, row.x, row.v[column]);
    this.dirty = true;
  }

  points() {
    let count = 0;
    for (const s of this.series.values()) count += s.points.length;
    return count;
  }

  visibleRange() {
    const right = this.paused ? this.frozenAt : this.latest;
    return [right - this.span, right];
  }

  setPaused(paused) {
    this.paused = paused;
    this.frozenAt = this.latest;
    this.dirty = true;
  }

  zoom(factor) {
    this.span = Math.min(KEEP_SECONDS, Math.max(0.05, this.span * factor));
    this.dirty = true;
  }

  // Called once per animation frame.
  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    const [min, max] = this.visibleRange();
    for (const chart of [this.analog, this.lanes]) {
      chart.options.scales.x.min = min;
      chart.options.scales.x.max = max;
    }
    for (const s of this.series.values()) {
      // A copy for Chart.js: decimation replaces a dataset's data with its own.
      s.dataset.data = s.points.filter((p) => p.x >= min - 1 && p.x <= max + 1);
    }
    this.analog.update("none");
    this.lanes.update("none");
  }

  // The visible span as CSV: one line per trace row, one column per variable (text as shown).
  csv() {
    const [min, max] = this.visibleRange();
    const names = [];
    const byTime = new Map();
    let column = 0;
    for (const s of this.series.values()) {
      names.push(s.name);
      for (const p of s.points) {
        if (p.x < min || p.x > max) continue;
        if (!byTime.has(p.x)) byTime.set(p.x, []);
        byTime.get(p.x)[column] = p.text;
      }
      column++;
    }
    const quote = (text) => '"' + String(text).replace(/"/g, '""') + '"';
    const lines = ["time_s," + names.map(quote).join(",")];
    for (const x of [...byTime.keys()].sort((a, b) => a - b)) {
      const row = byTime.get(x);
      const cells = names.map((_, i) => (row[i] === undefined ? "" : quote(row[i])));
      lines.push(x.toFixed(6) + "," + cells.join(","));
    }
    return lines.join("\n") + "\n";
  }
}
