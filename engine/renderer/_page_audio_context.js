// ---- AudioContext ----
// A context renders its graph in this script, a render quantum of 128 frames at a time, a little
// ahead of what its output (N.audioOutOpen, the platform's audio output or the null sink) has
// played; the output's played frames are the context's clock. Parameters take one value per
// quantum. Every node has one stereo output; a mono buffer is heard on both channels.
const kRenderQuantum = 128;
const kRenderAheadSeconds = 0.15;
const kAudioTickMs = 20;
const audioInternals = new WeakMap();
const inner = (object) => audioInternals.get(object);

class AudioParam {
  constructor() { throw new TypeError('Illegal constructor'); }
  get value() { return inner(this).value; }
  set value(v) {
    const s = inner(this);
    const value = +v;
    if (!Number.isFinite(value)) throw new TypeError("Failed to set the 'value' property on 'AudioParam': The provided float value is non-finite.");
    s.value = Math.min(s.max, Math.max(s.min, value));
    s.events = [];
  }
  get defaultValue() { return inner(this).defaultValue; }
  get minValue() { return inner(this).min; }
  get maxValue() { return inner(this).max; }
  setValueAtTime(value, time) { return addParamEvent(this, 'set', value, time, 'setValueAtTime'); }
  linearRampToValueAtTime(value, time) { return addParamEvent(this, 'linear', value, time, 'linearRampToValueAtTime'); }
  cancelScheduledValues(time) {
    const s = inner(this);
    s.events = s.events.filter((e) => e.time < +time);
    return this;
  }
}
function makeParam(defaultValue, min = -3.4028234663852886e38, max = 3.4028234663852886e38) {
  const param = Object.create(AudioParam.prototype);
  audioInternals.set(param, { value: defaultValue, defaultValue, min, max, events: [] });
  return param;
}
function addParamEvent(param, kind, value, time, method) {
  const v = +value, t = +time;
  if (!Number.isFinite(v) || !Number.isFinite(t)) throw new TypeError(`Failed to execute '${method}' on 'AudioParam': The provided value is non-finite.`);
  if (t < 0) throw new RangeError(`Failed to execute '${method}' on 'AudioParam': Time must be a finite non-negative number: ${t}`);
  const s = inner(param);
  s.events.push({ kind, value: v, time: t });
  s.events.sort((a, b) => a.time - b.time);
  return param;
}
// The parameter's value at `time` (seconds of its context), its automation applied.
function paramValue(param, time) {
  const s = inner(param);
  let value = s.value, from = null;
  for (const e of s.events) {
    if (e.time <= time) { value = e.value; from = e; continue; }
    if (e.kind === 'linear') {
      const startTime = from ? from.time : 0, startValue = from ? from.value : s.value;
      value = startValue + (e.value - startValue) * (time - startTime) / Math.max(e.time - startTime, 1e-9);
    }
    break;
  }
  s.value = s.events.length && s.events[s.events.length - 1].time <= time ? s.events[s.events.length - 1].value : s.value;
  return Math.min(s.max, Math.max(s.min, value));
}

class AudioBuffer {
  constructor(options) {
    if (options === undefined) throw new TypeError("Failed to construct 'AudioBuffer': 1 argument required, but only 0 present.");
    const length = Math.trunc(+options.length), channels = Math.trunc(+(options.numberOfChannels ?? 1)), rate = +options.sampleRate;
    if (!(channels >= 1 && channels <= 32)) throw domError('NotSupportedError', `Failed to construct 'AudioBuffer': The number of channels provided (${channels}) is outside the range [1, 32].`);
    if (!(length >= 1)) throw domError('NotSupportedError', `Failed to construct 'AudioBuffer': The number of frames provided (${length}) is less than or equal to the minimum bound (0).`);
    if (!(rate >= 3000 && rate <= 768000)) throw domError('NotSupportedError', `Failed to construct 'AudioBuffer': The sample rate provided (${rate}) is outside the range [3000, 768000].`);
    audioInternals.set(this, { rate, length, data: Array.from({ length: channels }, () => new Float32Array(length)) });
  }
  get sampleRate() { return inner(this).rate; }
  get length() { return inner(this).length; }
  get duration() { return inner(this).length / inner(this).rate; }
  get numberOfChannels() { return inner(this).data.length; }
  getChannelData(channel) {
    const s = inner(this);
    const c = Math.trunc(+channel);
    if (!(c >= 0 && c < s.data.length)) throw domError('IndexSizeError', `Failed to execute 'getChannelData' on 'AudioBuffer': channel index (${channel}) exceeds number of channels (${s.data.length})`);
    return s.data[c];
  }
  copyFromChannel(destination, channel, start = 0) {
    const data = this.getChannelData(channel);
    destination.set(data.subarray(start, start + destination.length));
  }
  copyToChannel(source, channel, start = 0) {
    const data = this.getChannelData(channel);
    data.set(source.subarray(0, Math.max(0, data.length - start)), start);
  }
}
function bufferFromPlanes(rate, planes) {
  const buffer = Object.create(AudioBuffer.prototype);
  audioInternals.set(buffer, { rate, length: planes[0].length, data: planes });
  return buffer;
}

class AudioNode extends EventTarget {
  constructor() { super(); throw new TypeError('Illegal constructor'); }
  get context() { return inner(this).context; }
  get numberOfInputs() { return inner(this).inputs; }
  get numberOfOutputs() { return inner(this).outputs; }
  get channelCount() { return 2; }
  get channelCountMode() { return 'max'; }
  get channelInterpretation() { return 'speakers'; }
  connect(destination) {
    if (!(destination instanceof AudioNode))
      throw new TypeError("Failed to execute 'connect' on 'AudioNode': The provided value is not of type 'AudioNode'.");
    if (inner(destination).context !== inner(this).context)
      throw domError('InvalidAccessError', "Failed to execute 'connect' on 'AudioNode': cannot connect to an AudioNode belonging to a different audio context.");
    if (!inner(destination).inputs)
      throw domError('IndexSizeError', "Failed to execute 'connect' on 'AudioNode': input index (0) exceeds number of inputs (0).");
    inner(destination).sources.add(this);
    inner(this).targets.add(destination);
    return destination;
  }
  disconnect(destination) {
    const s = inner(this);
    const going = destination === undefined ? Array.from(s.targets) : [destination];
    for (const target of going) {
      if (!s.targets.has(target))
        throw domError('InvalidAccessError', "Failed to execute 'disconnect' on 'AudioNode': the given destination is not connected.");
      s.targets.delete(target);
      inner(target).sources.delete(this);
    }
  }
}
// A node of `context`: `render(s, frame, time)` gives its quantum's [left, right], null for silence.
function makeNode(Class, context, inputs, render, extra = {}) {
  const node = Object.create(Class.prototype);
  audioInternals.set(node, { context, inputs, outputs: 1, sources: new Set(), targets: new Set(), render, quantum: -1, out: null, ...extra });
  return node;
}
// What flows into `node` this quantum: its sources' outputs summed.
function mixInputs(node, frame, time) {
  let left = null, right = null;
  for (const source of inner(node).sources) {
    const out = pullNode(source, frame, time);
    if (!out) continue;
    if (!left) { left = new Float32Array(kRenderQuantum); right = new Float32Array(kRenderQuantum); }
    for (let i = 0; i < kRenderQuantum; ++i) { left[i] += out[0][i]; right[i] += out[1][i]; }
  }
  return left ? [left, right] : null;
}
function pullNode(node, frame, time) {
  const s = inner(node);
  if (s.quantum !== frame) { s.quantum = frame; s.out = s.render(s, frame, time, node); }
  return s.out;
}

class AudioDestinationNode extends AudioNode {
  get maxChannelCount() { return 2; }
}
class GainNode extends AudioNode {
  get gain() { return inner(this).gain; }
}
function renderGain(s, frame, time, node) {
  const input = mixInputs(node, frame, time);
  if (!input) return null;
  const gain = paramValue(s.gain, time);
  for (const channel of input) for (let i = 0; i < kRenderQuantum; ++i) channel[i] *= gain;
  return input;
}

// A scheduled source's start, stop and ended event (OscillatorNode, AudioBufferSourceNode).
class AudioScheduledSourceNode extends AudioNode {
  start(when = 0) {
    const s = inner(this);
    if (s.started) throw domError('InvalidStateError', "Failed to execute 'start' on 'AudioScheduledSourceNode': cannot call start more than once.");
    const at = +when;
    if (!(at >= 0)) throw new RangeError(`Failed to execute 'start' on 'AudioScheduledSourceNode': The start time provided (${when}) is less than the minimum bound (0).`);
    s.started = true;
    s.startTime = at;
    startRendering(s.context);
  }
  stop(when = 0) {
    const s = inner(this);
    if (!s.started) throw domError('InvalidStateError', "Failed to execute 'stop' on 'AudioScheduledSourceNode': cannot call stop without calling start first.");
    const at = +when;
    if (!(at >= 0)) throw new RangeError(`Failed to execute 'stop' on 'AudioScheduledSourceNode': The stop time provided (${when}) is less than the minimum bound (0).`);
    s.stopTime = at;
  }
}
defineHandlers(AudioScheduledSourceNode.prototype, ['ended']);
// The frames of the quantum a source plays, [first, end); null when it plays none; ends it once past its stop.
function activeFrames(s, frame, node) {
  const rate = inner(s.context).rate;
  if (!s.started || s.done) return null;
  const start = Math.max(frame, Math.round(s.startTime * rate));
  let end = frame + kRenderQuantum;
  if (s.stopTime !== null) end = Math.min(end, Math.round(s.stopTime * rate));
  if (end <= frame || (s.stopTime !== null && Math.round(s.stopTime * rate) <= frame)) { endSource(s, node, frame); return null; }
  if (start >= end) return null;
  return [start - frame, end - frame];
}
// A source that ended at `frame` says so once the output has played that far.
function endSource(s, node, frame) {
  if (s.done) return;
  s.done = true;
  const context = inner(s.context);
  const delay = Math.max(0, (frame - context.played) / context.rate * 1000);
  global.setTimeout(() => fire(node, 'ended', Event, {}, true), delay);
}

const oscillatorTypes = ['sine', 'square', 'sawtooth', 'triangle'];
class OscillatorNode extends AudioScheduledSourceNode {
  get type() { return inner(this).type; }
  set type(value) {
    const type = String(value);
    if (type === 'custom') throw domError('InvalidStateError', "Failed to set the 'type' property on 'OscillatorNode': 'type' cannot be set directly to 'custom'.  Use setPeriodicWave() to create a custom Oscillator type.");
    if (oscillatorTypes.includes(type)) inner(this).type = type;
  }
  get frequency() { return inner(this).frequency; }
  get detune() { return inner(this).detune; }
}
function renderOscillator(s, frame, time, node) {
  const span = activeFrames(s, frame, node);
  if (!span) return null;
  const rate = inner(s.context).rate;
  const frequency = paramValue(s.frequency, time) * Math.pow(2, paramValue(s.detune, time) / 1200);
  const step = frequency / rate;
  const out = new Float32Array(kRenderQuantum);
  for (let i = span[0]; i < span[1]; ++i) {
    const p = s.phase;
    let v;
    switch (s.type) {
      case 'square': v = p < 0.5 ? 1 : -1; break;
      case 'sawtooth': v = 2 * p - 1; break;
      case 'triangle': v = p < 0.5 ? 4 * p - 1 : 3 - 4 * p; break;
      default: v = Math.sin(2 * Math.PI * p);
    }
    out[i] = v;
    s.phase = (p + step) % 1;
    if (s.phase < 0) s.phase += 1;
  }
  return [out, out.slice()];
}

class AudioBufferSourceNode extends AudioScheduledSourceNode {
  get buffer() { return inner(this).buffer; }
  set buffer(value) {
    const s = inner(this);
    if (value !== null && !(value instanceof AudioBuffer)) throw new TypeError("Failed to set the 'buffer' property on 'AudioBufferSourceNode': The provided value is not of type 'AudioBuffer'.");
    if (s.buffer && value !== null) throw domError('InvalidStateError', "Failed to set the 'buffer' property on 'AudioBufferSourceNode': Cannot set buffer to non-null after it has been already been set to a non-null buffer.");
    s.buffer = value;
  }
  get loop() { return inner(this).loop; }
  set loop(value) { inner(this).loop = !!value; }
  get loopStart() { return inner(this).loopStart; }
  set loopStart(value) { inner(this).loopStart = +value || 0; }
  get loopEnd() { return inner(this).loopEnd; }
  set loopEnd(value) { inner(this).loopEnd = +value || 0; }
  get playbackRate() { return inner(this).playbackRate; }
  get detune() { return inner(this).detune; }
  start(when = 0, offset = 0, duration) {
    super.start(when);
    const s = inner(this);
    s.offset = Math.max(0, +offset || 0);
    if (duration !== undefined) s.stopTime = s.startTime + Math.max(0, +duration);
  }
}
function renderBufferSource(s, frame, time, node) {
  const span = activeFrames(s, frame, node);
  if (!span) return null;
  const buffer = s.buffer && inner(s.buffer);
  if (!buffer) return null;
  const rate = inner(s.context).rate;
  if (s.position === null) s.position = s.offset * buffer.rate;
  const step = paramValue(s.playbackRate, time) * Math.pow(2, paramValue(s.detune, time) / 1200) * buffer.rate / rate;
  const left = new Float32Array(kRenderQuantum), right = new Float32Array(kRenderQuantum);
  const l = buffer.data[0], r = buffer.data[buffer.data.length > 1 ? 1 : 0];
  const loopStart = s.loopStart * buffer.rate;
  const loopEnd = s.loopEnd > s.loopStart && s.loopEnd > 0 ? Math.min(s.loopEnd * buffer.rate, buffer.length) : buffer.length;
  for (let i = span[0]; i < span[1]; ++i) {
    if (s.loop && s.position >= loopEnd) s.position = loopStart + (s.position - loopEnd) % Math.max(loopEnd - loopStart, 1);
    if (s.position >= buffer.length || s.position < 0) { endSource(s, node, frame + i); break; }
    const at = Math.floor(s.position), f = s.position - at, next = Math.min(at + 1, buffer.length - 1);
    left[i] = l[at] + (l[next] - l[at]) * f;
    right[i] = r[at] + (r[next] - r[at]) * f;
    s.position += step;
  }
  return [left, right];
}

class BaseAudioContext extends EventTarget {
  constructor() { super(); throw new TypeError('Illegal constructor'); }
  get sampleRate() { return inner(this).rate; }
  get currentTime() {
    const s = inner(this);
    if (s.output) s.played = N.audioOutState(s.output)?.[0] ?? s.played;
    return Math.min(s.played, s.rendered) / s.rate;
  }
  get state() { return inner(this).state; }
  get destination() { return inner(this).destination; }
  createGain() {
    checkOpen(this, 'createGain');
    return makeNode(GainNode, this, 1, renderGain, { gain: makeParam(1) });
  }
  createOscillator() {
    checkOpen(this, 'createOscillator');
    const rate = inner(this).rate;
    return makeNode(OscillatorNode, this, 0, renderOscillator, {
      type: 'sine', frequency: makeParam(440, -rate / 2, rate / 2), detune: makeParam(0), phase: 0,
      started: false, startTime: 0, stopTime: null, done: false,
    });
  }
  createBufferSource() {
    checkOpen(this, 'createBufferSource');
    return makeNode(AudioBufferSourceNode, this, 0, renderBufferSource, {
      buffer: null, loop: false, loopStart: 0, loopEnd: 0, playbackRate: makeParam(1), detune: makeParam(0),
      offset: 0, position: null, started: false, startTime: 0, stopTime: null, done: false,
    });
  }
  createBuffer(numberOfChannels, length, sampleRate) {
    return new AudioBuffer({ numberOfChannels, length, sampleRate });
  }
  // The bytes' audio decoded whole (any file the media elements play), at its own rate.
  decodeAudioData(data, success, failure) {
    if (!(data instanceof ArrayBuffer))
      return Promise.reject(new TypeError("Failed to execute 'decodeAudioData' on 'BaseAudioContext': parameter 1 is not of type 'ArrayBuffer'."));
    if (data.detached) return Promise.reject(domError('DataCloneError', "Failed to execute 'decodeAudioData' on 'BaseAudioContext': Cannot decode detached ArrayBuffer"));
    const bytes = data.slice(0);
    try { structuredClone(data, { transfer: [data] }); } catch {}
    return new Promise((resolve, reject) => {
      const player = N.mediaDecodeAudio(bytes);
      const poll = () => {
        const found = N.mediaTakeAudio(player);
        if (found === undefined) return void global.setTimeout(poll, 5);
        N.mediaClose(player);
        if (!found) {
          const error = domError('EncodingError', 'Unable to decode audio data');
          if (typeof failure === 'function') failure(error);
          return reject(error);
        }
        const buffer = bufferFromPlanes(found[0], found[1]);
        if (typeof success === 'function') success(buffer);
        resolve(buffer);
      };
      global.setTimeout(poll, 0);
    });
  }
}
defineHandlers(BaseAudioContext.prototype, ['statechange']);
function checkOpen(context, method) {
  if (inner(context).state === 'closed')
    throw domError('InvalidStateError', `Failed to execute '${method}' on 'BaseAudioContext': The AudioContext has been closed.`);
}

function setContextState(context, state) {
  const s = inner(context);
  if (s.state === state) return;
  s.state = state;
  if (s.output) N.audioOutRun(s.output, state === 'running');
  if (state === 'running') startRendering(context);
  global.setTimeout(() => fire(context, 'statechange', Event, {}, true), 0);
}

function startRendering(context) {
  const s = inner(context);
  if (s.tick !== null || s.state !== 'running') return;
  s.tick = global.setTimeout(() => { s.tick = null; renderAhead(context); }, 0);
}

// Renders until the output holds kRenderAheadSeconds more than it played.
function renderAhead(context) {
  const s = inner(context);
  if (s.state !== 'running' || !s.output) return;
  const [played] = N.audioOutState(s.output) || [s.played];
  s.played = played;
  const want = played + Math.round(kRenderAheadSeconds * s.rate);
  while (s.rendered < want) {
    const frames = kRenderQuantum * 8;
    const left = new Float32Array(frames), right = new Float32Array(frames);
    for (let q = 0; q < frames; q += kRenderQuantum) {
      const frame = s.rendered + q;
      const out = pullNode(s.destination, frame, frame / s.rate);
      if (out) { left.set(out[0], q); right.set(out[1], q); }
    }
    N.audioOutWrite(s.output, left, right);
    s.rendered += frames;
  }
  s.tick = global.setTimeout(() => { s.tick = null; renderAhead(context); }, kAudioTickMs);
}

class AudioContext extends BaseAudioContext {
  constructor(options = {}) {
    const rate = options.sampleRate === undefined ? 48000 : +options.sampleRate;
    if (!(rate >= 3000 && rate <= 384000))
      throw domError('NotSupportedError', `Failed to construct 'AudioContext': The hardware sample rate provided (${options.sampleRate}) is outside the range [3000, 384000].`);
    const context = Object.create(new.target.prototype);
    const s = { rate, state: 'suspended', played: 0, rendered: 0, tick: null, output: N.audioOutOpen(rate), destination: null };
    audioInternals.set(context, s);
    s.destination = makeNode(AudioDestinationNode, context, 1, (d, frame, time, node) => mixInputs(node, frame, time));
    // A context starts as a media element would: at once when the autoplay policy lets it.
    if (N.mediaAutoplayAllowed()) setContextState(context, 'running');
    return context;
  }
  get baseLatency() { return kRenderQuantum / inner(this).rate; }
  get outputLatency() { return kRenderAheadSeconds; }
  resume() {
    const s = inner(this);
    if (s.state === 'closed') return Promise.reject(domError('InvalidStateError', 'Cannot resume a closed AudioContext.'));
    if (s.state === 'running') return Promise.resolve();
    if (!N.mediaAutoplayAllowed())
      return Promise.reject(domError('NotAllowedError', 'The AudioContext was not allowed to start. It must be resumed (or created) after a user gesture on the page.'));
    setContextState(this, 'running');
    return Promise.resolve();
  }
  suspend() {
    const s = inner(this);
    if (s.state === 'closed') return Promise.reject(domError('InvalidStateError', 'Cannot suspend a closed AudioContext.'));
    setContextState(this, 'suspended');
    return Promise.resolve();
  }
  close() {
    const s = inner(this);
    if (s.state === 'closed') return Promise.reject(domError('InvalidStateError', 'Cannot close a closed AudioContext.'));
    setContextState(this, 'closed');
    if (s.output) N.audioOutClose(s.output);
    s.output = 0;
    return Promise.resolve();
  }
}

const audioContextGlobals = {
  AudioContext, BaseAudioContext, AudioNode, AudioParam, AudioBuffer, AudioDestinationNode, GainNode,
  AudioScheduledSourceNode, OscillatorNode, AudioBufferSourceNode,
};
