// The replay page: plays a race back from the telemetry the host embedded in
// the page (element #race-data). Everything is drawn here: the track view on
// a canvas of its own, the timing tables, the event list and the timeline;
// the charts use Chart.js, embedded beside this script.
(function () {
  'use strict';

  // Milliseconds since navigation at which each stage of opening ended.
  const timings = { start: performance.now() };
  const DATA = JSON.parse(document.getElementById('race-data').textContent);
  timings.parsed = performance.now();
  const RACE = DATA.race;
  const TRACK = DATA.track;
  const DT = RACE.dt;
  const PER_LAP = TRACK.waypoints.length;
  const SECTOR_ENDS = RACE.sector_ends || [];
  const SPEEDS = [0.25, 0.5, 1, 2, 4, 8, 16, 32, 64];
  const TRAIL_SECONDS = 4;
  const FLAG = { blocked: 1, wall: 2, clampShift: 2, passed: 64 };
  const CLAMP = { torque: 1, steer: 2, brakes: 4, nonFinite: 8 };

  // ---- Data --------------------------------------------------------------

  function bytes(b64) {
    const text = atob(b64);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
    return out;
  }

  function floats(b64, n) {
    const b = bytes(b64);
    const view = new DataView(b.buffer);
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) out[i] = view.getFloat32(4 * i, true);
    return out;
  }

  // 16-bit integers counting 1/perUnit.
  function fixed(b64, n, perUnit) {
    const b = bytes(b64);
    const view = new DataView(b.buffer);
    const out = new Float32Array(n);
    for (let i = 0; i < n; ++i) out[i] = view.getInt16(2 * i, true) / perUnit;
    return out;
  }

  const FLOAT_COLUMNS = ['x', 'y', 'speed', 'distance'];
  const FIXED_COLUMNS = { heading: 100, slip: 100, torque: 10000, steer: 10000, brakes: 10000, impact: 100 };

  const cars = RACE.cars.map((result, index) => {
    const tel = DATA.cars[index].telemetry;
    const n = tel.rows;
    const car = { index, result, label: result.label, colour: DATA.cars[index].colour, n };
    for (const name of FLOAT_COLUMNS) car[name] = floats(tel[name], n);
    for (const [name, perUnit] of Object.entries(FIXED_COLUMNS)) car[name] = fixed(tel[name], n, perUnit);
    car.flags = bytes(tel.flags);
    // What the controller showed through its debug channel: values by name,
    // marks as x, y, x2, y2 per row (NaN: none at that row).
    const debug = DATA.cars[index].debug || { values: [], marks: [] };
    car.debugValues = {};
    for (const v of debug.values) car.debugValues[v.name] = floats(v.data, n);
    // Its printed lines: [step, text], step 0 before the first Progress call.
    car.printed = DATA.cars[index].printed || { lines: [], cut: false };
    car.debugMarks = debug.marks.map((m) => ({ name: m.name, line: m.line, data: floats(m.data, 4 * n) }));
    // Current waypoint of every row, and the time each waypoint was passed.
    car.waypoint = new Int32Array(n);
    car.passTimes = [];
    let wp = 0;
    for (let k = 0; k < n; ++k) {
      if (car.flags[k] & FLAG.passed) {
        ++wp;
        car.passTimes.push(k * DT);
      }
      car.waypoint[k] = wp;
    }
    if (result.finished) car.passTimes.push(result.race_time);
    // Sector and lap ends in race order, each with the time it fell.
    car.splits = [];
    (result.sector_times || []).forEach((lap, l) => {
      lap.forEach((time, s) => {
        const at = car.passTimes[l * PER_LAP + SECTOR_ENDS[s]];
        car.splits.push({ lap: l, sector: s, time, at });
      });
    });
    car.lapEnds = [];
    let sum = 0;
    result.lap_times.forEach((time, l) => {
      sum += time;
      car.lapEnds.push({ lap: l, time, at: car.passTimes[(l + 1) * PER_LAP - 1] ?? sum });
    });
    return car;
  });

  timings.decoded = performance.now();
  const lastRowTime = Math.max(0, ...cars.map((c) => (c.n > 0 ? (c.n - 1) * DT : 0)));
  const DURATION = Math.max(RACE.duration || 0, lastRowTime, ...cars.map((c) => (c.result.finished ? c.result.race_time : 0)));

  function fmtTime(seconds) {
    if (!isFinite(seconds) || seconds < 0) return '-';
    const m = Math.floor(seconds / 60);
    const s = seconds - 60 * m;
    return m + ':' + (s < 10 ? '0' : '') + s.toFixed(2);
  }

  function fmtGap(seconds) {
    return '+' + seconds.toFixed(2);
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  // ---- Events -----------------------------------------------------------

  const KINDS = {
    blocked: { name: 'blocked', colour: '#ef6c00', list: true },
    wall: { name: 'wall contact', colour: '#c62828', list: true },
    impact: { name: 'impact', colour: '#d50000', list: true },
    clamped: { name: 'clamped output', colour: '#6a1b9a', list: true },
    nonfinite: { name: 'non-finite output', colour: '#ad1457', list: true },
    waypoint: { name: 'waypoint passed', colour: '#90a4ae', list: false },
    sector: { name: 'sector', colour: '#00897b', list: true },
    lap: { name: 'lap', colour: '#1565c0', list: true },
    fault: { name: 'fault', colour: '#b00020', list: true },
  };

  // [first row, rows, rows on] of every run of rows for which test(row)
  // holds; runs less than `gap` rows apart count as one (a car scraping
  // along the wall touches it on and off).
  function stretches(car, test, gap = 1) {
    const out = [];
    let from = -1, last = -1, on = 0;
    for (let k = 0; k < car.n; ++k) {
      if (!test(k)) continue;
      if (from >= 0 && k - last > gap) {
        out.push([from, last + 1 - from, on]);
        from = -1;
      }
      if (from < 0) { from = k; on = 0; }
      last = k;
      ++on;
    }
    if (from >= 0) out.push([from, last + 1 - from, on]);
    return out;
  }

  const events = [];
  for (const car of cars) {
    const at = (k) => ({ x: car.x[k], y: car.y[k] });
    const add = (kind, t, text, where) => events.push({ kind, t, car: car.label, carIndex: car.index, text, ...where });
    for (const [k, len] of stretches(car, (k) => car.flags[k] & FLAG.blocked))
      add('blocked', k * DT, 'blocked for ' + (len * DT).toFixed(2) + ' s', at(k));
    for (const [k, len, on] of stretches(car, (k) => car.flags[k] & FLAG.wall, Math.round(0.5 / DT)))
      add('wall', k * DT, on === 1 ? 'touched the wall' : 'against the wall ' + on + ' steps in ' + (len * DT).toFixed(2) + ' s', at(k));
    // Each contact that begins at 1 unit/s or faster into the wall is an impact;
    // the speed shown is the row's (the step before it).
    for (let k = 0; k < car.n; ++k)
      if ((car.flags[k] & FLAG.wall) && !(k > 0 && car.flags[k - 1] & FLAG.wall) && car.impact[k] >= 1)
        add('impact', k * DT, 'impact at ' + car.impact[k].toFixed(1) + ' units/s into the wall', at(k));
    const clampBits = (k) => (car.flags[k] >> FLAG.clampShift) & 15;
    for (const [k, len] of stretches(car, (k) => clampBits(k) & (CLAMP.torque | CLAMP.steer | CLAMP.brakes))) {
      const which = new Set();
      for (let j = k; j < k + len; ++j) {
        const b = clampBits(j);
        if (b & CLAMP.torque) which.add('torque');
        if (b & CLAMP.steer) which.add('steer');
        if (b & CLAMP.brakes) which.add('brakes');
      }
      add('clamped', k * DT, [...which].join(', ') + ' out of range' + (len > 1 ? ' for ' + len + ' steps' : ''), at(k));
    }
    // Named by output, from its first step, as the results say it.
    const nonFinite = car.result.non_finite || {};
    for (const output of ['torque', 'steer', 'brakes']) {
      const o = nonFinite[output];
      if (!o) continue;
      const k = Math.min(car.n - 1, o.first_step - 1);
      add('nonfinite', (o.first_step - 1) * DT, output + ' not finite from step ' + o.first_step + ' (' + fmtTime(o.first_step * DT) + ') for ' +
        o.steps.toLocaleString('en-US') + (o.steps === 1 ? ' step' : ' steps'), k >= 0 ? at(k) : {});
    }
    car.passTimes.forEach((t, i) => {
      const k = Math.min(car.n - 1, Math.round(t / DT));
      add('waypoint', t, 'passed waypoint ' + (i % PER_LAP) + (i >= PER_LAP ? ' (lap ' + (Math.floor(i / PER_LAP) + 1) + ')' : ''), k >= 0 ? at(k) : {});
    });
    for (const s of car.splits)
      if (s.sector < 2) add('sector', s.at, 'lap ' + (s.lap + 1) + ' sector ' + (s.sector + 1) + ': ' + fmtTime(s.time), {});
    // Each lap with the time it spent against the wall.
    let lapFrom = 0;
    for (const l of car.lapEnds) {
      const to = Math.min(car.n, Math.round(l.at / DT));
      let against = 0;
      for (let k = lapFrom; k < to; ++k) if (car.flags[k] & FLAG.wall) ++against;
      lapFrom = to;
      add('lap', l.at, 'lap ' + (l.lap + 1) + ': ' + fmtTime(l.time) + ', ' + (against * DT).toFixed(2) + ' s against the wall', {});
    }
    if (car.result.wrecked) {
      const k = Math.min(car.n - 1, car.result.wrecked.step - 1);
      add('fault', car.result.wrecked.time, 'wrecked at step ' + car.result.wrecked.step + ' (' + fmtTime(car.result.wrecked.time) + ')', k >= 0 ? at(k) : {});
    }
    if (car.result.error) {
      // Where and when the fault struck: the step that failed, the car as it
      // was after the last step it completed.
      const fault = car.result.fault || {};
      const k = car.n - 1;
      const place = fault.last_state ? { x: fault.last_state.x, y: fault.last_state.y } : k >= 0 ? at(k) : {};
      add('fault', fault.time !== undefined ? fault.time : k >= 0 ? k * DT : 0, car.result.error, place);
    }
  }
  events.sort((a, b) => a.t - b.t || a.carIndex - b.carIndex);
  timings.events = performance.now();

  // ---- State ------------------------------------------------------------

  const state = {
    time: 0,
    playing: false,
    speed: 1,
    following: null,
    view: { scale: 1, cx: 0, cy: 0 },
    kinds: Object.fromEntries(Object.entries(KINDS).map(([k, v]) => [k, v.list])),
    chartCars: new Set(),
    chartChannels: new Set(['speed', 'torque', 'steer', 'brakes']),
    chartX: 'distance',
    chartRange: null,  // the charts' stretch of x: {min, max}, or null for all of it
    wholeRace: false,  // every event on the map, not only those near the current time
  };

  // Interpolated state of a car at race time t (null: it never raced).
  function carAt(car, t) {
    if (car.n === 0) return null;
    const f = t / DT;
    let k = Math.floor(f + 1e-6);
    let frac = f - k;
    if (frac < 1e-6) frac = 0;
    if (k >= car.n - 1) {
      k = car.n - 1;
      frac = 0;
    }
    if (k < 0) k = 0;
    const mix = (a) => (frac === 0 ? a[k] : a[k] + (a[k + 1] - a[k]) * frac);
    let heading = car.heading[k];
    if (frac !== 0) {
      let d = car.heading[k + 1] - heading;
      if (d > 180) d -= 360;
      if (d < -180) d += 360;
      heading += d * frac;
    }
    return {
      row: k,
      x: mix(car.x), y: mix(car.y), heading,
      speed: mix(car.speed), torque: car.torque[k], steer: car.steer[k], brakes: car.brakes[k],
      slip: car.slip[k], distance: mix(car.distance),
      blocked: (car.flags[k] & FLAG.blocked) !== 0, wall: (car.flags[k] & FLAG.wall) !== 0,
      waypoint: car.waypoint[k],
      done: t >= (car.n - 1) * DT + 1e-9,
    };
  }

  function passedBy(car, t) {
    let n = 0;
    while (n < car.passTimes.length && car.passTimes[n] <= t + 1e-9) ++n;
    return n;
  }

  // Order at time t: waypoints passed, then who passed the last of them first.
  function orderAt(t) {
    const rows = cars.map((car) => {
      const passed = passedBy(car, t);
      return { car, passed, lastPass: passed > 0 ? car.passTimes[passed - 1] : 0 };
    });
    rows.sort((a, b) => (b.car.n > 0) - (a.car.n > 0) || b.passed - a.passed || a.lastPass - b.lastPass || a.car.index - b.car.index);
    const leader = rows[0];
    for (const r of rows) {
      r.gap = r === leader || r.passed === 0 ? null : r.lastPass - leader.car.passTimes[r.passed - 1];
      r.lap = Math.min(RACE.laps, Math.floor(r.passed / PER_LAP) + 1);
    }
    return rows;
  }

  // ---- Track view ---------------------------------------------------------

  const canvas = document.getElementById('track');
  const ctx = canvas.getContext('2d');
  let dpr = window.devicePixelRatio || 1;

  const gates = TRACK.waypoints.map((here, j) => {
    const m = TRACK.waypoints.length;
    const prev = TRACK.waypoints[(j + m - 1) % m], next = TRACK.waypoints[(j + 1) % m];
    const ix = here[0] - prev[0], iy = here[1] - prev[1], ox = next[0] - here[0], oy = next[1] - here[1];
    const il = Math.hypot(ix, iy), ol = Math.hypot(ox, oy);
    let nx = ix / il + ox / ol, ny = iy / il + oy / ol, nl = Math.hypot(nx, ny);
    if (nl < 1e-9) { nx = ix / il; ny = iy / il; nl = 1; }
    return { nx: nx / nl, ny: ny / nl };
  });

  function bounds() {
    const xs = [TRACK.start.x, ...TRACK.waypoints.map((w) => w[0])];
    const ys = [TRACK.start.y, ...TRACK.waypoints.map((w) => w[1])];
    const m = TRACK.road_width;
    return { x0: Math.min(...xs) - m, x1: Math.max(...xs) + m, y0: Math.min(...ys) - m, y1: Math.max(...ys) + m };
  }

  function fit() {
    const b = bounds();
    const w = canvas.clientWidth || 800, h = canvas.clientHeight || 500;
    // A margin of 24 pixels all round, so that nothing of the track touches the edge.
    const margin = 24;
    state.view.scale = Math.min((w - 2 * margin) / (b.x1 - b.x0), (h - 2 * margin) / (b.y1 - b.y0));
    state.view.cx = (b.x0 + b.x1) / 2;
    state.view.cy = (b.y0 + b.y1) / 2;
    requestDraw();
  }

  // World to CSS pixels of the canvas, and back.
  function toScreen(x, y) {
    const v = state.view;
    return [(x - v.cx) * v.scale + canvas.clientWidth / 2, canvas.clientHeight / 2 - (y - v.cy) * v.scale];
  }
  function toWorld(sx, sy) {
    const v = state.view;
    return [(sx - canvas.clientWidth / 2) / v.scale + v.cx, (canvas.clientHeight / 2 - sy) / v.scale + v.cy];
  }

  function coursePath() {
    ctx.beginPath();
    let p = toScreen(TRACK.start.x, TRACK.start.y);
    ctx.moveTo(p[0], p[1]);
    for (let i = 0; i <= PER_LAP; ++i) {
      const w = TRACK.waypoints[i % PER_LAP];
      p = toScreen(w[0], w[1]);
      ctx.lineTo(p[0], p[1]);
    }
  }

  function drawTrack() {
    const s = state.view.scale;
    const roadPx = TRACK.road_width * s;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    coursePath();
    ctx.strokeStyle = '#5f6368';
    ctx.lineWidth = roadPx + 3;
    ctx.stroke();
    ctx.strokeStyle = '#d0d0cc';
    ctx.lineWidth = Math.max(1, roadPx - 1);
    ctx.stroke();
    coursePath();
    ctx.setLineDash([6, 6]);
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.setLineDash([]);

    // Gates and pass circles.
    TRACK.waypoints.forEach((w, j) => {
      const g = gates[j];
      const a = toScreen(w[0] - g.ny * TRACK.road_width, w[1] + g.nx * TRACK.road_width);
      const b = toScreen(w[0] + g.ny * TRACK.road_width, w[1] - g.nx * TRACK.road_width);
      ctx.beginPath();
      ctx.moveTo(a[0], a[1]);
      ctx.lineTo(b[0], b[1]);
      ctx.strokeStyle = 'rgba(30, 100, 200, 0.45)';
      ctx.lineWidth = 1;
      ctx.stroke();
      const c = toScreen(w[0], w[1]);
      ctx.beginPath();
      ctx.arc(c[0], c[1], Math.max(2, TRACK.pass_radius * s), 0, 2 * Math.PI);
      ctx.strokeStyle = 'rgba(40, 40, 40, 0.6)';
      ctx.stroke();
      const sectorEnd = SECTOR_ENDS.indexOf(j);
      ctx.fillStyle = sectorEnd >= 0 ? '#00897b' : '#444';
      ctx.font = (sectorEnd >= 0 ? '600 ' : '') + '10px sans-serif';
      ctx.fillText(sectorEnd >= 0 ? j + ' S' + (sectorEnd + 1) : String(j), c[0] + 5, c[1] - 5);
    });

    // Direction: a chevron halfway along every leg.
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 2;
    for (let i = 0; i < PER_LAP; ++i) {
      const a = TRACK.waypoints[i], b = TRACK.waypoints[(i + 1) % PER_LAP];
      const m = toScreen((a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
      const ang = Math.atan2(-(b[1] - a[1]), b[0] - a[0]);
      const r = Math.min(8, Math.max(4, roadPx * 0.3));
      ctx.beginPath();
      ctx.moveTo(m[0] - r * Math.cos(ang - 0.6), m[1] - r * Math.sin(ang - 0.6));
      ctx.lineTo(m[0], m[1]);
      ctx.lineTo(m[0] - r * Math.cos(ang + 0.6), m[1] - r * Math.sin(ang + 0.6));
      ctx.stroke();
    }

    // Start: a line across the road and an arrow along the start heading.
    const h = (TRACK.start.heading * Math.PI) / 180;
    const st = toScreen(TRACK.start.x, TRACK.start.y);
    const half = (TRACK.road_width / 2) * s;
    const ax = -Math.sin(h), ay = -Math.cos(h); // across the road, on screen
    ctx.beginPath();
    ctx.moveTo(st[0] - ax * half, st[1] - ay * half);
    ctx.lineTo(st[0] + ax * half, st[1] + ay * half);
    ctx.strokeStyle = '#111';
    ctx.lineWidth = 3;
    ctx.stroke();
    const dx = Math.cos(h), dy = -Math.sin(h);
    ctx.beginPath();
    ctx.moveTo(st[0] + dx * 18, st[1] + dy * 18);
    ctx.lineTo(st[0] + dx * 6 - dy * 6, st[1] + dy * 6 + dx * 6);
    ctx.lineTo(st[0] + dx * 6 + dy * 6, st[1] + dy * 6 - dx * 6);
    ctx.closePath();
    ctx.fillStyle = '#111';
    ctx.fill();
    ctx.font = '600 11px sans-serif';
    ctx.fillText('start', st[0] + dy * 14 + 4, st[1] - dx * 14);
  }

  // Events with a place, drawn on the track and clickable there.
  const placedKinds = ['blocked', 'wall', 'impact', 'clamped', 'nonfinite', 'fault'];
  function placedEvents() {
    return events.filter((e) => placedKinds.includes(e.kind) && state.kinds[e.kind] && e.x !== undefined);
  }

  // The events on the map: with "whole race", all of them; otherwise those
  // within EVENT_WINDOW seconds of the current time, fading with the
  // distance in time (a fault, where a car's race ended, always).
  const EVENT_WINDOW = 5;
  function eventMarks() {
    const out = [];
    for (const e of placedEvents()) {
      const away = Math.abs(e.t - state.time);
      if (state.wholeRace || e.kind === 'fault') out.push({ e, alpha: 1 });
      else if (away <= EVENT_WINDOW) out.push({ e, alpha: 1 - 0.8 * (away / EVENT_WINDOW) });
    }
    return out;
  }

  function drawEventMarks() {
    for (const { e, alpha } of eventMarks()) {
      ctx.globalAlpha = alpha;
      const p = toScreen(e.x, e.y);
      ctx.strokeStyle = KINDS[e.kind].colour;
      ctx.fillStyle = KINDS[e.kind].colour;
      ctx.lineWidth = 2;
      ctx.beginPath();
      if (e.kind === 'fault') {
        ctx.arc(p[0], p[1], 9, 0, 2 * Math.PI);
        ctx.moveTo(p[0] - 6, p[1] - 6); ctx.lineTo(p[0] + 6, p[1] + 6);
        ctx.moveTo(p[0] + 6, p[1] - 6); ctx.lineTo(p[0] - 6, p[1] + 6);
        ctx.stroke();
      } else if (e.kind === 'wall') {
        ctx.moveTo(p[0] - 4, p[1] - 4); ctx.lineTo(p[0] + 4, p[1] + 4);
        ctx.moveTo(p[0] + 4, p[1] - 4); ctx.lineTo(p[0] - 4, p[1] + 4);
        ctx.stroke();
      } else if (e.kind === 'blocked') {
        ctx.rect(p[0] - 4, p[1] - 4, 8, 8);
        ctx.stroke();
      } else {
        ctx.moveTo(p[0], p[1] - 5); ctx.lineTo(p[0] + 5, p[1]); ctx.lineTo(p[0], p[1] + 5); ctx.lineTo(p[0] - 5, p[1]);
        ctx.closePath();
        ctx.stroke();
      }
    }
    ctx.globalAlpha = 1;
  }

  function drawTrail(car, st) {
    const from = Math.max(0, st.row - Math.round(TRAIL_SECONDS / DT));
    if (st.row <= from) return;
    ctx.beginPath();
    let p = toScreen(car.x[from], car.y[from]);
    ctx.moveTo(p[0], p[1]);
    for (let k = from + 1; k <= st.row; ++k) {
      p = toScreen(car.x[k], car.y[k]);
      ctx.lineTo(p[0], p[1]);
    }
    p = toScreen(st.x, st.y);
    ctx.lineTo(p[0], p[1]);
    ctx.strokeStyle = car.colour;
    ctx.globalAlpha = 0.55;
    ctx.lineWidth = 2.5;
    ctx.stroke();
    ctx.globalAlpha = 1;
  }

  // A car's debug marks at row `row` and, fading, over the second before
  // (a point every few rows); what lies far off the view is left out.
  const MARK_TRAIL_SECONDS = 1;
  function drawMarks(car, row) {
    if (!car.debugMarks.length) return;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    const near = (p) => p[0] > -w && p[0] < 2 * w && p[1] > -h && p[1] < 2 * h;
    const trail = Math.round(MARK_TRAIL_SECONDS / DT), every = Math.max(1, Math.round(trail / 8));
    ctx.strokeStyle = car.colour;
    ctx.fillStyle = car.colour;
    for (const m of car.debugMarks) {
      for (let k = Math.max(0, row - trail); k <= row; ++k) {
        const current = k === row;
        if (!current && (row - k) % every) continue;
        const x = m.data[4 * k], y = m.data[4 * k + 1];
        if (isNaN(x)) continue;
        const a = toScreen(x, y);
        if (!near(a)) continue;
        ctx.globalAlpha = current ? 1 : 0.15 + 0.45 * (1 - (row - k) / trail);
        ctx.beginPath();
        if (m.line) {
          const b = toScreen(m.data[4 * k + 2], m.data[4 * k + 3]);
          if (!near(b)) continue;
          ctx.lineWidth = current ? 2 : 1;
          ctx.setLineDash(current ? [] : [4, 3]);
          ctx.moveTo(a[0], a[1]);
          ctx.lineTo(b[0], b[1]);
          ctx.stroke();
          ctx.setLineDash([]);
        } else {
          ctx.lineWidth = 2;
          ctx.arc(a[0], a[1], current ? 6 : 3, 0, 2 * Math.PI);
          if (current) ctx.stroke(); else ctx.fill();
        }
      }
    }
    ctx.globalAlpha = 1;
  }

  function carLength() {
    return Math.max(16, 4.6 * state.view.scale);
  }

  function drawCar(car, st) {
    const [px, py] = toScreen(st.x, st.y);
    const len = carLength(), wid = len * 0.5;
    ctx.save();
    ctx.translate(px, py);
    ctx.rotate((-st.heading * Math.PI) / 180);
    ctx.fillStyle = car.colour;
    ctx.strokeStyle = '#111';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(len / 2, 0);
    ctx.lineTo(len * 0.3, -wid / 2);
    ctx.lineTo(-len / 2, -wid / 2);
    ctx.lineTo(-len / 2, wid / 2);
    ctx.lineTo(len * 0.3, wid / 2);
    ctx.closePath();
    ctx.fill();
    ctx.stroke();
    // Heading: a line to the nose (clear of the middle, which shows the colour).
    ctx.beginPath();
    ctx.moveTo(len * 0.18, 0);
    ctx.lineTo(len * 0.5, 0);
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 2;
    ctx.stroke();
    // Brake lights at the rear corners.
    ctx.fillStyle = st.brakes > 0.02 ? '#ff1744' : '#4a0000';
    const bl = Math.max(2, len * 0.12);
    ctx.fillRect(-len / 2 - 1, -wid / 2, bl, bl);
    ctx.fillRect(-len / 2 - 1, wid / 2 - bl, bl, bl);
    if (st.brakes > 0.02) {
      ctx.shadowColor = '#ff1744';
      ctx.shadowBlur = 6;
      ctx.fillRect(-len / 2 - 1, -wid / 2, bl, bl);
      ctx.fillRect(-len / 2 - 1, wid / 2 - bl, bl, bl);
    }
    ctx.restore();
  }

  // Labels beside their cars, the leader's first; one that would cover a
  // label already placed moves down a line (at the start the cars stand on
  // one spot), with a thin leader line back to its car when it moved.
  let labelBoxes = [];
  function drawLabels(order, states, place) {
    labelBoxes = [];
    ctx.font = '600 12px sans-serif';
    const off = carLength() * 0.6 + 2, lineH = 14;
    for (const r of order) {
      const car = r.car, st = states[car.index];
      if (!st) continue;
      const [px, py] = toScreen(st.x, st.y);
      const text = place.get(car.index) + ' ' + car.label;
      const w = ctx.measureText(text).width;
      let x = px + off, y = py - off;  // the baseline's left end
      const overlaps = (b) => x < b.x + b.w && b.x < x + w && y - 11 < b.y + b.h && b.y < y + 3;
      for (let guard = 0; guard < 64 && labelBoxes.some(overlaps); ++guard) y += lineH;
      if (y !== py - off) {
        ctx.beginPath();
        ctx.moveTo(px, py);
        ctx.lineTo(x, y - 4);
        ctx.strokeStyle = car.colour;
        ctx.lineWidth = 1;
        ctx.stroke();
      }
      ctx.lineWidth = 3;
      ctx.strokeStyle = 'rgba(255,255,255,0.9)';
      ctx.strokeText(text, x, y);
      ctx.fillStyle = car.colour;
      ctx.fillText(text, x, y);
      labelBoxes.push({ label: car.label, x, y: y - 11, w, h: 14 });
    }
  }

  function drawView() {
    const w = canvas.clientWidth, h = canvas.clientHeight;
    if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
    if (state.following !== null) {
      const st = carAt(cars[state.following], state.time);
      if (st) {
        state.view.cx = st.x;
        state.view.cy = st.y;
      }
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = '#e6ede1';
    ctx.fillRect(0, 0, w, h);
    drawTrack();
    drawEventMarks();
    const states = cars.map((c) => carAt(c, state.time));
    cars.forEach((c, i) => states[i] && drawTrail(c, states[i]));
    cars.forEach((c, i) => states[i] && drawMarks(c, states[i].row));
    // The leader last, on top.
    const order = orderAt(state.time);
    const place = new Map(order.map((r, i) => [r.car.index, i + 1]));
    for (let i = order.length - 1; i >= 0; --i) {
      const c = order[i].car;
      if (states[c.index]) drawCar(c, states[c.index]);
    }
    drawLabels(order, states, place);
  }

  // ---- Timing tables --------------------------------------------------------

  function swatch(car) {
    return '<span class="swatch" style="background:' + car.colour + '"></span>';
  }

  function drawOrder() {
    const body = document.querySelector('#order tbody');
    const t = state.time;
    const html = orderAt(t).map((r, i) => {
      const car = r.car;
      const lastLap = car.lapEnds.filter((l) => l.at <= t + 1e-9).pop();
      const lapNow = r.lap - 1;
      const sectors = [0, 1, 2].map((s) => {
        const split = car.splits.find((x) => x.lap === lapNow && x.sector === s && x.at <= t + 1e-9);
        if (!split) return '<td></td>';
        const best = RACE.best && RACE.best.sector_times[s] === split.time;
        return '<td class="sector' + (best ? ' best' : '') + '">' + fmtTime(split.time) + '</td>';
      }).join('');
      const status = car.n === 0 ? 'error' : car.result.finished && r.passed >= car.passTimes.length ? 'finished' : '';
      return '<tr data-car="' + escapeHtml(car.label) + '"><td>' + (i + 1) + '</td><td class="name">' + swatch(car) +
        escapeHtml(car.label) + '</td><td>' + r.passed + '</td><td>' + (status || r.lap + '/' + RACE.laps) + '</td><td>' +
        (r.gap === null ? (i === 0 ? 'leader' : '') : fmtGap(r.gap)) + '</td><td' +
        (lastLap && RACE.best && RACE.best.lap_time === lastLap.time ? ' class="best"' : '') + '>' +
        (lastLap ? fmtTime(lastLap.time) : '') + '</td>' + sectors + '</tr>';
    }).join('');
    if (body.innerHTML !== html) body.innerHTML = html;
  }

  function ranksBefore(a, b) {
    const ra = a.result, rb = b.result;
    if (!ra.error !== !rb.error) return ra.error ? 1 : -1;
    if (ra.finished !== rb.finished) return ra.finished ? -1 : 1;
    if (ra.finished && ra.race_time !== rb.race_time) return ra.race_time - rb.race_time;
    if (ra.waypoints_passed !== rb.waypoints_passed) return rb.waypoints_passed - ra.waypoints_passed;
    return a.label < b.label ? -1 : 1;
  }

  function drawResults() {
    const table = document.getElementById('results');
    const laps = Math.max(1, ...cars.map((c) => c.result.lap_times.length), ...cars.map((c) => (c.result.sector_times || []).length));
    const hasSectors = SECTOR_ENDS.length === 3;
    let head = '<thead><tr><th>#</th><th class="name">Car</th><th class="name">Controller</th><th>Result</th><th>Time</th>';
    for (let l = 0; l < laps; ++l) {
      head += '<th>Lap ' + (l + 1) + '</th>';
      if (hasSectors) head += '<th>S1</th><th>S2</th><th>S3</th>';
    }
    head += '<th>Waypoints</th><th>Top</th><th>Mean</th><th>Blocked</th><th>Clamped</th></tr></thead>';
    const best = RACE.best || { lap_time: null, sector_times: [null, null, null] };
    let place = 0;
    const rows = [...cars].sort(ranksBefore).map((car) => {
      const r = car.result;
      let row = '<tr data-car="' + escapeHtml(car.label) + '"><td>' + (r.error ? '-' : ++place) + '</td><td class="name">' +
        swatch(car) + escapeHtml(car.label) + '</td><td class="name">' + escapeHtml(r.controller) + '</td>';
      if (r.error) {
        row += '<td class="error" colspan="' + (1 + laps * (hasSectors ? 4 : 1) + 6) + '">' + escapeHtml(r.error) + '</td></tr>';
        return row;
      }
      row += '<td>' + (r.finished ? 'finished' : 'DNF') + '</td><td>' + (r.finished ? fmtTime(r.race_time) : '-') + '</td>';
      for (let l = 0; l < laps; ++l) {
        const lap = r.lap_times[l];
        row += lap === undefined ? '<td class="lap"></td>'
          : '<td class="lap' + (lap === best.lap_time ? ' best' : '') + '" data-lap="' + l + '" data-value="' + lap + '">' + fmtTime(lap) + '</td>';
        if (hasSectors) {
          const sectors = (r.sector_times || [])[l] || [];
          for (let s = 0; s < 3; ++s) {
            const v = sectors[s];
            row += v === undefined ? '<td class="sector"></td>'
              : '<td class="sector' + (v === best.sector_times[s] ? ' best' : '') + '" data-lap="' + l + '" data-sector="' + s +
                '" data-value="' + v + '">' + fmtTime(v) + '</td>';
          }
        }
      }
      row += '<td>' + r.waypoints_passed + '/' + r.waypoints_total + '</td><td>' + r.top_speed.toFixed(1) + '</td><td>' +
        r.mean_speed.toFixed(1) + '</td><td>' + r.blocked_steps + '</td><td>' + r.clamped.total + '</td></tr>';
      return row;
    });
    table.innerHTML = head + '<tbody>' + rows.join('') + '</tbody>';
    document.getElementById('sector-ends').textContent = hasSectors ? SECTOR_ENDS.join(', ') : '(none: the lap is too short)';
  }

  // ---- Events list and timeline ------------------------------------------------

  document.getElementById('whole-race').addEventListener('change', (e) => {
    state.wholeRace = e.target.checked;
    requestDraw();
  });

  function buildEventList() {
    const kinds = document.getElementById('event-kinds');
    kinds.innerHTML = Object.entries(KINDS).map(([k, v]) =>
      '<label><input type="checkbox" data-kind="' + k + '"' + (state.kinds[k] ? ' checked' : '') + '> <span style="color:' +
      v.colour + '">&#9632;</span> ' + v.name + '</label>').join('');
    kinds.addEventListener('change', (e) => {
      state.kinds[e.target.dataset.kind] = e.target.checked;
      fillEventList();
      requestDraw();
    });
    document.getElementById('events').addEventListener('click', (e) => {
      const li = e.target.closest('li');
      if (li) seekToEvent(events[Number(li.dataset.index)]);
    });
    fillEventList();
  }

  function fillEventList() {
    const list = document.getElementById('events');
    list.innerHTML = events.map((e, i) => state.kinds[e.kind]
      ? '<li class="' + e.kind + '" data-index="' + i + '" data-kind="' + e.kind + '" data-t="' + e.t + '"><span class="t">' +
        fmtTime(e.t) + '</span>' + swatch(cars[e.carIndex]) + escapeHtml(e.car) + ': ' + escapeHtml(e.text) + '</li>'
      : '').join('');
  }

  function seekToEvent(e) {
    pause();
    seek(e.t);
    if (e.x !== undefined && state.following === null) {
      // bring the place into view
      const [sx, sy] = toScreen(e.x, e.y);
      if (sx < 0 || sy < 0 || sx > canvas.clientWidth || sy > canvas.clientHeight) {
        state.view.cx = e.x;
        state.view.cy = e.y;
      }
    }
    requestDraw();
  }

  const timeline = document.getElementById('timeline');
  const tctx = timeline.getContext('2d');
  const timelineRows = { lap: 0, sector: 0, waypoint: 1, blocked: 2, wall: 2, impact: 2, clamped: 3, nonfinite: 3, fault: 3 };

  function timelineX(t) {
    return 4 + (t / (DURATION || 1)) * (timeline.clientWidth - 8);
  }

  function drawTimeline() {
    const w = timeline.clientWidth, h = timeline.clientHeight;
    if (timeline.width !== Math.round(w * dpr) || timeline.height !== Math.round(h * dpr)) {
      timeline.width = Math.round(w * dpr);
      timeline.height = Math.round(h * dpr);
    }
    tctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    tctx.clearRect(0, 0, w, h);
    tctx.fillStyle = '#fafafa';
    tctx.fillRect(0, 0, w, h);
    const rowH = (h - 4) / 4;
    for (const e of events) {
      if (!state.kinds[e.kind] && e.kind !== 'waypoint') continue;
      const x = timelineX(e.t), row = timelineRows[e.kind];
      tctx.fillStyle = e.kind === 'waypoint' ? cars[e.carIndex].colour : KINDS[e.kind].colour;
      tctx.globalAlpha = e.kind === 'waypoint' ? 0.5 : 1;
      const wide = e.kind === 'fault' ? 4 : 2;
      tctx.fillRect(x - wide / 2, 2 + row * rowH, wide, rowH - 1);
    }
    tctx.globalAlpha = 1;
    const x = timelineX(state.time);
    tctx.fillStyle = '#000';
    tctx.fillRect(x - 1, 0, 2, h);
  }

  timeline.addEventListener('click', (e) => {
    const rect = timeline.getBoundingClientRect();
    const x = e.clientX - rect.left;
    let best = null, bestDist = 5;
    for (const ev of events) {
      if (!state.kinds[ev.kind]) continue;
      const d = Math.abs(timelineX(ev.t) - x);
      if (d < bestDist) { best = ev; bestDist = d; }
    }
    if (best) seekToEvent(best);
    else seek(((x - 4) / (timeline.clientWidth - 8)) * DURATION);
  });

  // ---- Charts ----------------------------------------------------------------

  const CHANNELS = {
    speed: { name: 'speed (units/s)', get: (c) => c.speed },
    torque: { name: 'torque', get: (c) => c.torque },
    steer: { name: 'steer', get: (c) => c.steer },
    brakes: { name: 'brakes', get: (c) => c.brakes },
    slip: { name: 'slip (degrees)', get: (c) => c.slip },
    blocked: { name: 'blocked', get: (c) => flagSeries(c, FLAG.blocked) },
    wall: { name: 'wall contact', get: (c) => flagSeries(c, FLAG.wall) },
  };
  // One chart per debug value name, for the cars that show it.
  const NO_VALUES = new Float32Array(0);
  for (const car of cars)
    for (const name of Object.keys(car.debugValues))
      if (!CHANNELS['debug:' + name])
        CHANNELS['debug:' + name] = { name, debug: true, get: (c) => c.debugValues[name] || NO_VALUES };
  const flagCache = new Map();
  function flagSeries(car, bit) {
    const key = car.index + ':' + bit;
    if (!flagCache.has(key)) {
      const out = new Float32Array(car.n);
      for (let k = 0; k < car.n; ++k) out[k] = car.flags[k] & bit ? 1 : 0;
      flagCache.set(key, out);
    }
    return flagCache.get(key);
  }

  const charts = [];
  Chart.defaults.font.size = 11;
  Chart.defaults.animation = false;

  function series(car, channel) {
    const ys = CHANNELS[channel].get(car);
    const xs = state.chartX === 'distance' ? car.distance : null;
    const points = new Array(car.n);
    for (let k = 0; k < car.n; ++k) points[k] = { x: xs ? xs[k] : k * DT, y: k < ys.length && !isNaN(ys[k]) ? ys[k] : null };
    return points;
  }

  function xLimit() {
    if (state.chartX === 'time') return DURATION;
    return Math.max(1, ...cars.map((c) => (c.n ? c.distance[c.n - 1] : 0)));
  }

  function makeChart(box, yTitle, datasets, xTitle, onClick) {
    const c = document.createElement('canvas');
    const marker = document.createElement('canvas');
    marker.className = 'marker';
    box.appendChild(c);
    box.appendChild(marker);
    const chart = new Chart(c, {
      type: 'line',
      data: { datasets },
      options: {
        responsive: true, maintainAspectRatio: false, parsing: false, normalized: true, animation: false,
        events: ['click'],
        onClick,
        elements: { point: { radius: 0 }, line: { borderWidth: 1.25, tension: 0 } },
        scales: {
          x: { type: 'linear', min: 0, max: xLimit(), title: { display: true, text: xTitle } },
          // (the charts of the channels then take the selected stretch: buildCharts)
          y: { title: { display: true, text: yTitle } },
        },
        plugins: { legend: { display: false }, tooltip: { enabled: false } },
      },
    });
    chart.$marker = marker;
    return chart;
  }

  // Time at which `car` first reached distance d along the course.
  function timeAtDistance(car) {
    const ts = [], ds = [];
    let max = -Infinity;
    for (let k = 0; k < car.n; ++k) {
      if (car.distance[k] > max) {
        max = car.distance[k];
        ds.push(max);
        ts.push(k * DT);
      }
    }
    return (d) => {
      let lo = 0, hi = ds.length - 1;
      if (hi < 0 || d > ds[hi]) return NaN;
      if (d <= ds[0]) return ts[0];
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (ds[mid] < d) lo = mid; else hi = mid;
      }
      return ts[lo] + ((ts[hi] - ts[lo]) * (d - ds[lo])) / (ds[hi] - ds[lo]);
    };
  }

  // Lap `lap` (0 = the first) of a car: its start and end in time and in
  // distance along the course (the end of the data for a lap not completed);
  // null for a lap it never began.
  function lapBounds(car, lap) {
    if (!car || car.n === 0) return null;
    const t0 = lap === 0 ? 0 : car.lapEnds[lap - 1] ? car.lapEnds[lap - 1].at : null;
    if (t0 === null || t0 === undefined) return null;
    const end = car.lapEnds[lap] ? car.lapEnds[lap].at : (car.n - 1) * DT;
    const row = (t) => Math.min(car.n - 1, Math.max(0, Math.round(t / DT)));
    return { t0, t1: end, d0: car.distance[row(t0)], d1: car.distance[row(end)] };
  }

  // The fastest lap of the race: its car and lap.
  function bestLap() {
    let best = null;
    for (const c of cars)
      c.lapEnds.forEach((l) => { if (!best || l.time < best.time) best = { car: c, lap: l.lap, time: l.time }; });
    return best;
  }

  // The charts' stretch of x, from the lap selector or wheel and drag (null: all).
  function chartRange() { return state.chartRange; }
  function setChartRange(range) {
    state.chartRange = range;
    for (const chart of charts) {
      chart.options.scales.x.min = range ? range.min : 0;
      chart.options.scales.x.max = range ? range.max : xLimit();
      chart.update('none');
    }
    requestDraw();
  }
  function lapRange(lap) {
    if (lap === '') return null;
    const first = cars.find((c) => state.chartCars.has(c.index) && c.n > 0);
    const b = lapBounds(first, Number(lap));
    if (!b) return null;
    return state.chartX === 'time' ? { min: b.t0, max: b.t1 } : { min: b.d0, max: b.d1 };
  }

  function chartClick(chart, e) {
    const x = chart.scales.x.getValueForPixel(e.x);
    if (state.chartX === 'time') return seek(x);
    const first = cars.find((c) => state.chartCars.has(c.index) && c.n > 0);
    if (first) {
      const t = timeAtDistance(first)(x);
      if (isFinite(t)) seek(t);
    }
  }

  function buildCharts() {
    for (const chart of charts) chart.destroy();
    charts.length = 0;
    const host = document.getElementById('charts');
    host.innerHTML = '';
    const xTitle = state.chartX === 'distance' ? 'distance along the course' : 'time (s)';
    for (const channel of Object.keys(CHANNELS)) {
      if (!state.chartChannels.has(channel)) continue;
      const box = document.createElement('div');
      box.className = 'chart';
      box.dataset.channel = channel;
      host.appendChild(box);
      const shown = (c) => !CHANNELS[channel].debug || c.debugValues[CHANNELS[channel].name];
      const datasets = cars.filter((c) => state.chartCars.has(c.index) && c.n > 0 && shown(c)).map((c) => ({
        label: c.label, data: series(c, channel), borderColor: c.colour, backgroundColor: c.colour,
        stepped: channel === 'blocked' || channel === 'wall',
      }));
      const chart = makeChart(box, CHANNELS[channel].name, datasets, xTitle, (e, _, ch) => chartClick(ch, e));
      chart.$channel = channel;
      if (state.chartRange) {
        chart.options.scales.x.min = state.chartRange.min;
        chart.options.scales.x.max = state.chartRange.max;
        chart.update('none');
      }
      charts.push(chart);
    }
    buildDelta();
    buildOverlay();
    requestDraw();
  }

  let deltaChart = null;
  function buildDelta() {
    if (deltaChart) deltaChart.destroy();
    const box = document.getElementById('delta-box');
    box.querySelectorAll('canvas').forEach((c) => c.remove());
    const a = cars[Number(document.getElementById('delta-a').value)];
    const against = document.getElementById('delta-b').value;
    const b = against === 'best' ? null : cars[Number(against)];
    const points = [];
    const best = against === 'best' ? bestLap() : null;
    if (a && best && a.n > 0) {
      // Each lap of the car against the best lap of the race, by distance into the lap.
      const ta = timeAtDistance(a), tr = timeAtDistance(best.car);
      const ref = lapBounds(best.car, best.lap);
      const end = a.distance[a.n - 1];
      const step = Math.max(0.5, end / 2000);
      let lap = 0, own = lapBounds(a, 0);
      for (let d = 0; d <= end && own; d += step) {
        while (own && d > own.d1 && a.lapEnds[lap]) own = lapBounds(a, ++lap);
        if (!own) break;
        const into = d - own.d0;
        if (into > ref.d1 - ref.d0) continue;
        const v = (ta(d) - own.t0) - (tr(ref.d0 + into) - ref.t0);
        if (isFinite(v)) points.push({ x: d, y: v });
      }
    } else if (a && b && a.n > 0 && b.n > 0) {
      const ta = timeAtDistance(a), tb = timeAtDistance(b);
      const end = Math.min(a.distance[a.n - 1], b.distance[b.n - 1]);
      const step = Math.max(0.5, end / 2000);
      for (let d = 0; d <= end; d += step) {
        const v = ta(d) - tb(d);
        if (isFinite(v)) points.push({ x: d, y: v });
      }
    }
    deltaChart = makeChart(box, 'time delta (s)', [{
      label: 'delta', data: points, borderColor: a ? a.colour : '#000', backgroundColor: a ? a.colour : '#000',
    }], 'distance along the course', (e, _, ch) => {
      if (!a) return;
      const t = timeAtDistance(a)(ch.scales.x.getValueForPixel(e.x));
      if (isFinite(t)) seek(t);
    });
    deltaChart.options.scales.x.max = Math.max(1, points.length ? points[points.length - 1].x : 1);
    deltaChart.update();
    deltaChart.$delta = { a, b };
  }

  function drawMarker(chart, forDelta) {
    const m = chart.$marker;
    const c = chart.canvas;
    const w = c.clientWidth, h = c.clientHeight;
    if (m.width !== Math.round(w * dpr) || m.height !== Math.round(h * dpr)) {
      m.width = Math.round(w * dpr);
      m.height = Math.round(h * dpr);
      m.style.width = w + 'px';
      m.style.height = h + 'px';
    }
    const g = m.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const area = chart.chartArea;
    if (!area) return;
    const line = (x, colour) => {
      if (x < area.left || x > area.right) return;
      g.fillStyle = colour;
      g.fillRect(x - 0.75, area.top, 1.5, area.bottom - area.top);
    };
    if (forDelta) {
      const a = chart.$delta && chart.$delta.a;
      const st = a && carAt(a, state.time);
      if (st) line(chart.scales.x.getPixelForValue(st.distance), '#000');
      return;
    }
    if (state.chartX === 'time') {
      line(chart.scales.x.getPixelForValue(state.time), '#000');
      return;
    }
    for (const car of cars) {
      if (!state.chartCars.has(car.index)) continue;
      const st = carAt(car, state.time);
      if (!st) continue;
      const x = chart.scales.x.getPixelForValue(st.distance);
      line(x, car.colour);
      const v = CHANNELS[chart.$channel].get(car)[st.row];
      if (v === undefined || isNaN(v)) continue;
      const y = chart.scales.y.getPixelForValue(v);
      g.beginPath();
      g.arc(x, y, 3.5, 0, 2 * Math.PI);
      g.fillStyle = car.colour;
      g.fill();
      g.strokeStyle = '#000';
      g.stroke();
    }
  }

  function buildChartControls() {
    const ranked = [...cars].sort(ranksBefore).filter((c) => c.n > 0);
    ranked.slice(0, 2).forEach((c) => state.chartCars.add(c.index));
    const carBox = document.getElementById('chart-cars');
    carBox.innerHTML = cars.map((c) => '<label><input type="checkbox" data-car="' + c.index + '"' +
      (state.chartCars.has(c.index) ? ' checked' : '') + (c.n ? '' : ' disabled') + '> ' + swatch(c) + escapeHtml(c.label) + '</label>').join(' ');
    carBox.addEventListener('change', (e) => {
      const i = Number(e.target.dataset.car);
      if (e.target.checked) state.chartCars.add(i); else state.chartCars.delete(i);
      buildCharts();
    });
    const chanBox = document.getElementById('chart-channels');
    chanBox.innerHTML = Object.entries(CHANNELS).map(([k, v]) => '<label><input type="checkbox" data-channel="' + k + '"' +
      (state.chartChannels.has(k) ? ' checked' : '') + '> ' + v.name.replace(/ \(.*/, '') + '</label>').join(' ');
    chanBox.addEventListener('change', (e) => {
      const k = e.target.dataset.channel;
      if (e.target.checked) state.chartChannels.add(k); else state.chartChannels.delete(k);
      buildCharts();
    });
    const lapSelect = document.getElementById('chart-lap');
    lapSelect.innerHTML = '<option value="">whole race</option>' +
      Array.from({ length: RACE.laps }, (_, l) => '<option value="' + l + '">lap ' + (l + 1) + '</option>').join('');
    lapSelect.addEventListener('change', () => setChartRange(lapRange(lapSelect.value)));
    document.getElementById('chart-x').addEventListener('change', (e) => {
      state.chartX = e.target.value;
      state.chartRange = lapRange(lapSelect.value);
      buildCharts();
    });
    // Wheel over a chart zooms its x around the cursor, drag pans; every chart alike.
    const chartsBox = document.getElementById('charts');
    chartsBox.addEventListener('wheel', (e) => {
      const chart = charts.find((c) => c.canvas === e.target);
      if (!chart) return;
      e.preventDefault();
      const x = chart.scales.x, at = x.getValueForPixel(e.offsetX);
      const f = Math.exp(e.deltaY * 0.0015);
      setChartRange({ min: at - (at - x.min) * f, max: at + (x.max - at) * f });
    }, { passive: false });
    let drag = null;
    chartsBox.addEventListener('mousedown', (e) => {
      const chart = charts.find((c) => c.canvas === e.target);
      if (chart) drag = { chart, x: e.clientX, min: chart.scales.x.min, max: chart.scales.x.max, moved: false };
    });
    window.addEventListener('mousemove', (e) => {
      if (!drag || Math.abs(e.clientX - drag.x) < 3 && !drag.moved) return;
      drag.moved = true;
      const per = (drag.max - drag.min) / drag.chart.chartArea.width;
      const shift = -(e.clientX - drag.x) * per;
      setChartRange({ min: drag.min + shift, max: drag.max + shift });
    });
    window.addEventListener('mouseup', () => { drag = null; });
    const options = cars.map((c) => '<option value="' + c.index + '"' + (c.n ? '' : ' disabled') + '>' + escapeHtml(c.label) + '</option>').join('');
    const da = document.getElementById('delta-a'), db = document.getElementById('delta-b');
    da.innerHTML = options;
    const best = bestLap();
    db.innerHTML = options + (best ? '<option value="best">the best lap (' + escapeHtml(best.car.label) + ', lap ' + (best.lap + 1) + ')</option>' : '');
    if (ranked.length) da.value = String(ranked[Math.min(1, ranked.length - 1)].index);
    // A car against another; alone (or when there is none other), against the best lap.
    if (ranked.length > 1) db.value = String(ranked[0].index);
    else if (best) db.value = 'best';
    da.addEventListener('change', buildDelta);
    db.addEventListener('change', buildDelta);
    buildOverlayControls();
  }

  // ---- Lap against lap ---------------------------------------------------------

  let overlayChart = null;
  function lapOptions(car) {
    const best = car ? car.lapEnds.reduce((b, l) => (!b || l.time < b.time ? l : b), null) : null;
    const laps = car ? Math.max(car.lapEnds.length + (car.result.finished ? 0 : 1), 1) : 0;
    let html = best ? '<option value="best">best lap (' + (best.lap + 1) + ')</option>' : '';
    for (let l = 0; l < laps; ++l) html += '<option value="' + l + '">lap ' + (l + 1) + (car.lapEnds[l] ? '' : ' (not completed)') + '</option>';
    return html;
  }
  function chosenLap(car, value) {
    if (value !== 'best') return Number(value);
    return car.lapEnds.reduce((b, l) => (!b || l.time < b.time ? l : b), null).lap;
  }
  // One channel of two laps, by distance into the lap.
  function lapSeries(car, lap, channel) {
    const b = lapBounds(car, lap);
    if (!b) return [];
    const ys = CHANNELS[channel].get(car);
    const from = Math.round(b.t0 / DT), to = Math.min(car.n - 1, Math.round(b.t1 / DT));
    const out = [];
    for (let k = from; k <= to; ++k) out.push({ x: car.distance[k] - b.d0, y: k < ys.length && !isNaN(ys[k]) ? ys[k] : null });
    return out;
  }
  function buildOverlay() {
    if (overlayChart) overlayChart.destroy();
    const box = document.getElementById('overlay-box');
    box.innerHTML = '';
    const a = cars[Number(document.getElementById('overlay-a').value)];
    const b = cars[Number(document.getElementById('overlay-b').value)];
    const channel = document.getElementById('overlay-channel').value || 'speed';
    const datasets = [];
    const la = a && a.n ? chosenLap(a, document.getElementById('overlay-a-lap').value) : null;
    const lb = b && b.n ? chosenLap(b, document.getElementById('overlay-b-lap').value) : null;
    if (la !== null) datasets.push({ label: a.label + ' lap ' + (la + 1), data: lapSeries(a, la, channel), borderColor: a.colour, backgroundColor: a.colour });
    if (lb !== null) datasets.push({ label: b.label + ' lap ' + (lb + 1), data: lapSeries(b, lb, channel), borderColor: b.colour, backgroundColor: b.colour, borderDash: [5, 3] });
    overlayChart = makeChart(box, CHANNELS[channel].name, datasets, 'distance into the lap', null);
    overlayChart.options.scales.x.max = Math.max(1, ...datasets.map((d) => (d.data.length ? d.data[d.data.length - 1].x : 0)));
    overlayChart.options.plugins.legend.display = true;
    overlayChart.update('none');
    overlayChart.$laps = datasets.map((d) => d.label);
  }

  function buildOverlayControls() {
    const options = cars.map((c) => '<option value="' + c.index + '"' + (c.n ? '' : ' disabled') + '>' + escapeHtml(c.label) + '</option>').join('');
    const oa = document.getElementById('overlay-a'), ob = document.getElementById('overlay-b');
    oa.innerHTML = options;
    ob.innerHTML = options;
    const ranked = [...cars].sort(ranksBefore).filter((c) => c.n > 0);
    if (ranked.length) {
      oa.value = String(ranked[0].index);
      ob.value = String(ranked[Math.min(1, ranked.length - 1)].index);
    }
    const fillLaps = (sel, lapSel, preferBest) => {
      const car = cars[Number(sel.value)];
      lapSel.innerHTML = lapOptions(car);
      if (!preferBest && lapSel.options.length > 1) lapSel.selectedIndex = 1;
    };
    // One car: its best lap against its first; two: each one's best.
    fillLaps(oa, document.getElementById('overlay-a-lap'), true);
    fillLaps(ob, document.getElementById('overlay-b-lap'), oa.value !== ob.value);
    document.getElementById('overlay-channel').innerHTML = Object.entries(CHANNELS).map(([k, v]) =>
      '<option value="' + k + '"' + (k === 'speed' ? ' selected' : '') + '>' + escapeHtml(v.name) + '</option>').join('');
    oa.addEventListener('change', () => { fillLaps(oa, document.getElementById('overlay-a-lap'), true); buildOverlay(); });
    ob.addEventListener('change', () => { fillLaps(ob, document.getElementById('overlay-b-lap'), true); buildOverlay(); });
    for (const id of ['overlay-a-lap', 'overlay-b-lap', 'overlay-channel'])
      document.getElementById(id).addEventListener('change', buildOverlay);
  }

  // ---- Printed lines ------------------------------------------------------------

  // The lines of one car printed up to the current step (the last
  // PRINTED_SHOWN of them), the latest at the bottom, in view.
  const PRINTED_SHOWN = 200;
  const printedList = document.getElementById('printed');
  const printedSelect = document.getElementById('printed-car');
  let printedCar = null, printedShown = -1;
  function stepAt(t) { return Math.floor(t / DT + 1e-6) + 1; }  // the Progress call at time t
  function timeOfStep(step) { return Math.max(0, step - 1) * DT; }

  function showPrinted(index) {
    printedCar = cars[index] || null;
    printedSelect.value = printedCar ? String(printedCar.index) : '';
    printedShown = -1;
    const note = document.getElementById('printed-note');
    const p = printedCar && printedCar.printed;
    note.textContent = !p ? '' : p.cut ? 'Only the first ' + p.limit + ' bytes of the log are here (or lines it could not place): the rest is in its stdout.log.'
      : p.lines.length ? '' : 'It printed nothing.';
    drawPrinted();
  }

  function drawPrinted() {
    if (!printedCar) return;
    const lines = printedCar.printed.lines;
    const step = stepAt(state.time);
    // The last line printed at or before this step.
    let lo = 0, hi = lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lines[mid][0] <= step) lo = mid + 1; else hi = mid;
    }
    if (lo === printedShown) return;
    printedShown = lo;
    const from = Math.max(0, lo - PRINTED_SHOWN);
    let html = '';
    for (let i = from; i < lo; ++i)
      html += '<li data-step="' + lines[i][0] + '"' + (lines[i][0] === step ? ' class="now"' : '') + '><span class="s">' +
        lines[i][0] + '</span>' + escapeHtml(lines[i][1]) + '</li>';
    printedList.innerHTML = html;
    printedList.scrollTop = printedList.scrollHeight;
  }

  function buildPrinted() {
    printedSelect.innerHTML = cars.map((c) => '<option value="' + c.index + '">' + escapeHtml(c.label) +
      ' (' + c.printed.lines.length + ' lines)</option>').join('');
    printedSelect.addEventListener('change', () => showPrinted(Number(printedSelect.value)));
    printedList.addEventListener('click', (e) => {
      const li = e.target.closest('li');
      if (!li) return;
      pause();
      seek(timeOfStep(Number(li.dataset.step)));
    });
    const first = cars.find((c) => c.printed.lines.length) || cars[0];
    showPrinted(first ? first.index : null);
  }

  // ---- Playback and controls ------------------------------------------------------

  const scrub = document.getElementById('scrub');
  scrub.max = String(DURATION);
  scrub.step = String(DT / 4);

  function seek(t) {
    state.time = Math.min(DURATION, Math.max(0, Number(t) || 0));
    requestDraw();
  }

  let lastFrame = null;
  function play() {
    if (state.time >= DURATION - 1e-9) state.time = 0;
    state.playing = true;
    lastFrame = null;
    requestDraw();
  }
  function pause() {
    state.playing = false;
    requestDraw();
  }
  function step(n) {
    pause();
    seek(Math.round(state.time / DT + n) * DT);
  }
  function setSpeed(s) {
    state.speed = SPEEDS.includes(s) ? s : state.speed;
    document.getElementById('speed').value = String(state.speed);
  }
  function follow(index) {
    state.following = index === null || index === undefined || index === '' || !cars[index] || cars[index].n === 0 ? null : Number(index);
    document.getElementById('follow').value = state.following === null ? '' : String(state.following);
    if (state.following !== null) showPrinted(state.following);
    requestDraw();
  }
  function zoom(factor, sx, sy) {
    if (sx === undefined || state.following !== null) {
      sx = canvas.clientWidth / 2;
      sy = canvas.clientHeight / 2;
    }
    const [wx, wy] = toWorld(sx, sy);
    state.view.scale = Math.min(200, Math.max(0.02, state.view.scale * factor));
    const [nx, ny] = toWorld(sx, sy);
    state.view.cx += wx - nx;
    state.view.cy += wy - ny;
    requestDraw();
  }

  const speedSelect = document.getElementById('speed');
  speedSelect.innerHTML = SPEEDS.map((s) => '<option value="' + s + '"' + (s === 1 ? ' selected' : '') + '>' + s + '×</option>').join('');
  speedSelect.addEventListener('change', () => { setSpeed(Number(speedSelect.value)); speedSelect.blur(); });
  const followSelect = document.getElementById('follow');
  followSelect.innerHTML = '<option value="">(none)</option>' + cars.map((c) => '<option value="' + c.index + '"' + (c.n ? '' : ' disabled') + '>' + escapeHtml(c.label) + '</option>').join('');
  followSelect.addEventListener('change', () => {
    follow(followSelect.value === '' ? null : Number(followSelect.value));
    followSelect.blur();
  });
  // A button gives the focus back once clicked, so that Space and the arrows
  // keep driving the replay instead of pressing the button again.
  const button = (id, action) => document.getElementById(id).addEventListener('click', (e) => {
    e.currentTarget.blur();
    action();
  });
  button('play', () => (state.playing ? pause() : play()));
  button('back', () => step(-1));
  button('forward', () => step(1));
  button('fit', () => { follow(null); fit(); });
  scrub.addEventListener('input', () => { pause(); seek(Number(scrub.value)); });

  document.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'SELECT' || (e.target.tagName === 'INPUT' && e.target.type !== 'range' && e.target.type !== 'checkbox')) return;
    const k = e.key;
    let handled = true;
    if (k === ' ') state.playing ? pause() : play();
    else if (k === 'ArrowRight') e.shiftKey ? (pause(), seek(state.time + 1)) : step(1);
    else if (k === 'ArrowLeft') e.shiftKey ? (pause(), seek(state.time - 1)) : step(-1);
    else if (k === '+' || k === '=') setSpeed(SPEEDS[Math.min(SPEEDS.length - 1, SPEEDS.indexOf(state.speed) + 1)]);
    else if (k === '-' || k === '_') setSpeed(SPEEDS[Math.max(0, SPEEDS.indexOf(state.speed) - 1)]);
    else if (k === 'Home') { pause(); seek(0); }
    else if (k === 'End') { pause(); seek(DURATION); }
    else if (k === 'f' || k === 'F') {
      const racing = cars.filter((c) => c.n > 0).map((c) => c.index);
      const at = state.following === null ? -1 : racing.indexOf(state.following);
      follow(racing.length ? racing[(at + 1) % racing.length] : null);
    } else if (k === 'Escape') follow(null);
    else if (k === '0') { follow(null); fit(); }
    else handled = false;
    if (handled) e.preventDefault();
  });

  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    const rect = canvas.getBoundingClientRect();
    zoom(Math.exp(-e.deltaY * 0.0015), e.clientX - rect.left, e.clientY - rect.top);
  }, { passive: false });

  let drag = null;
  canvas.addEventListener('mousedown', (e) => {
    drag = { x: e.clientX, y: e.clientY, moved: false };
    canvas.classList.add('dragging');
  });
  window.addEventListener('mousemove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (!drag.moved && Math.hypot(dx, dy) < 4) return;
    if (!drag.moved && state.following !== null) follow(null);
    drag.moved = true;
    state.view.cx -= dx / state.view.scale;
    state.view.cy += dy / state.view.scale;
    drag.x = e.clientX;
    drag.y = e.clientY;
    requestDraw();
  });
  window.addEventListener('mouseup', (e) => {
    if (!drag) return;
    const click = !drag.moved;
    drag = null;
    canvas.classList.remove('dragging');
    if (!click) return;
    // A click on an event mark seeks to it.
    const rect = canvas.getBoundingClientRect();
    const sx = e.clientX - rect.left, sy = e.clientY - rect.top;
    let best = null, bestDist = 10;
    for (const ev of placedEvents()) {
      const [px, py] = toScreen(ev.x, ev.y);
      const d = Math.hypot(px - sx, py - sy);
      if (d < bestDist) { best = ev; bestDist = d; }
    }
    if (best) seekToEvent(best);
  });

  // ---- Frame loop --------------------------------------------------------------------

  let drawPending = false;
  function requestDraw() {
    if (!drawPending) {
      drawPending = true;
      requestAnimationFrame(frame);
    }
  }

  function frame(now) {
    drawPending = false;
    if (state.playing) {
      if (lastFrame !== null) state.time = Math.min(DURATION, state.time + ((now - lastFrame) / 1000) * state.speed);
      lastFrame = now;
      if (state.time >= DURATION) state.playing = false;
    }
    render();
    if (state.playing) requestDraw();
  }

  function render() {
    dpr = window.devicePixelRatio || 1;
    drawView();
    drawOrder();
    drawTimeline();
    drawPrinted();
    for (const chart of charts) drawMarker(chart, false);
    if (deltaChart) drawMarker(deltaChart, true);
    scrub.value = String(state.time);
    document.getElementById('clock').textContent = fmtTime(state.time) + ' / ' + fmtTime(DURATION);
    document.getElementById('play').textContent = state.playing ? 'Pause' : 'Play';
  }

  // ---- Start --------------------------------------------------------------------

  document.getElementById('title').textContent = document.title.replace(/^Replay: /, 'Replay — ');
  drawResults();
  buildEventList();
  timings.tables = performance.now();
  new ResizeObserver(() => requestDraw()).observe(canvas);
  buildPrinted();
  fit();
  render();
  timings.drawn = performance.now();
  // The charts once the track and the tables are on the screen.
  setTimeout(() => {
    buildChartControls();
    buildCharts();
    render();
    timings.charts = performance.now();
    window.replay.ready = true;
  }, 0);

  // The page's state, for tests and for the curious (window.replay in the console).
  window.replay = {
    ready: false,  // true once everything, the charts too, is drawn
    timings,
    dt: DT,
    duration: DURATION,
    laps: RACE.laps,
    sectorEnds: SECTOR_ENDS,
    events,
    get time() { return state.time; },
    get playing() { return state.playing; },
    get speed() { return state.speed; },
    get following() { return state.following === null ? null : cars[state.following].label; },
    get scale() { return state.view.scale; },
    get centre() { return [state.view.cx, state.view.cy]; },
    seek(t) { seek(t); render(); },
    play, pause, step, setSpeed, fit,
    follow(label) { follow(label === null ? null : cars.findIndex((c) => c.label === label)); render(); },
    zoom(factor) { zoom(factor); render(); },
    // Every car at the current time: its telemetry state, and where it is
    // drawn in the track canvas's own pixels.
    cars() {
      return cars.map((c) => {
        const st = carAt(c, state.time);
        if (!st) return { label: c.label, colour: c.colour, raced: false };
        const [sx, sy] = toScreen(st.x, st.y);
        return { label: c.label, colour: c.colour, raced: true, ...st, canvas: [sx * dpr, sy * dpr] };
      });
    },
    order() { return orderAt(state.time).map((r) => ({ label: r.car.label, passed: r.passed, gap: r.gap })); },
    // The debug channel of a car: its value names and, at the current time,
    // its marks as recorded (world) and where they are drawn (canvas pixels).
    debug(label) {
      const c = cars.find((car) => car.label === label);
      const st = c && carAt(c, state.time);
      return {
        values: c ? Object.keys(c.debugValues) : [],
        row: st ? st.row : null,
        marks: !c || !st ? [] : c.debugMarks.map((m) => {
          const k = 4 * st.row, x = m.data[k], y = m.data[k + 1];
          const [sx, sy] = toScreen(x, y);
          return { name: m.name, line: m.line, x, y, x2: m.data[k + 2], y2: m.data[k + 3], canvas: [sx * dpr, sy * dpr] };
        }),
      };
    },
    // The data of every chart on the page: channel, and per car its points.
    charts() {
      return charts.map((ch) => ({ channel: ch.$channel, datasets: ch.data.datasets.map((d) => ({ label: d.label, data: d.data.map((p) => [p.x, p.y]) })) }));
    },
    // The printed lines shown: the car and each line's step and text.
    printed() {
      return { car: printedCar ? printedCar.label : null, lines: [...printedList.children].map((li) => [Number(li.dataset.step), li.lastChild.textContent]) };
    },
    // The charts' stretch of x, and choosing it as a user does.
    get chartRange() { return state.chartRange; },
    showLap(lap) { const s = document.getElementById('chart-lap'); s.value = lap === null ? '' : String(lap); s.dispatchEvent(new Event('change')); },
    overlay() { return overlayChart ? { laps: overlayChart.$laps, datasets: overlayChart.data.datasets.map((d) => d.data.map((p) => [p.x, p.y])) } : null; },
    delta() { return deltaChart ? deltaChart.data.datasets[0].data.map((p) => [p.x, p.y]) : []; },
    // The labels on the map, in CSS pixels of the canvas: label, x, y, w, h.
    labels() { return labelBoxes.map((b) => ({ ...b })); },
    // The events drawn on the map now, with their opacity.
    eventMarks() { return eventMarks().map(({ e, alpha }) => ({ kind: e.kind, car: e.car, t: e.t, alpha })); },
    setWholeRace(on) { document.getElementById('whole-race').checked = on; state.wholeRace = on; render(); },
    worldToCanvas(x, y) { const [sx, sy] = toScreen(x, y); return [sx * dpr, sy * dpr]; },
  };
})();
