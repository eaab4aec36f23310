// ---- <audio> and <video> ----
// A media element plays through a player of the frame's (N.mediaOpen: the resource streamed
// through the page's loading path, demuxed and decoded as it comes, its audio sent to the audio
// output). The element's own state is kept here and moved along by a tick that reads the
// player's state (N.mediaUpdate, N.mediaLoadState) while something is due: loading, playing or
// seeking. The events come in the web's order from what changed between two ticks.
const kNetworkEmpty = 0, kNetworkIdle = 1, kNetworkLoading = 2, kNetworkNoSource = 3;
const kHaveNothing = 0, kHaveMetadata = 1, kHaveCurrentData = 2, kHaveFutureData = 3, kHaveEnoughData = 4;
const kMediaTickMs = 15;
const kTimeUpdateMs = 250;
const kProgressMs = 350;
const kStalledMs = 3000;
// A player whose element went unreachable (paused, out of the document) is closed with it.
const mediaPlayers = new FinalizationRegistry((player) => N.mediaClose(player));
const kMediaEventTypes = ['loadstart', 'progress', 'suspend', 'abort', 'emptied', 'stalled', 'loadedmetadata',
  'loadeddata', 'canplay', 'canplaythrough', 'playing', 'waiting', 'seeking', 'seeked', 'ended', 'durationchange',
  'timeupdate', 'play', 'pause', 'ratechange', 'resize', 'volumechange'];

class MediaError {
  constructor() { throw new TypeError('Illegal constructor'); }
  get code() { return mediaErrorState.get(this).code; }
  get message() { return mediaErrorState.get(this).message; }
}
const mediaErrorState = new WeakMap();
const mediaErrorCodes = { MEDIA_ERR_ABORTED: 1, MEDIA_ERR_NETWORK: 2, MEDIA_ERR_DECODE: 3, MEDIA_ERR_SRC_NOT_SUPPORTED: 4 };
for (const [name, value] of Object.entries(mediaErrorCodes)) {
  Object.defineProperty(MediaError, name, { value, enumerable: true });
  Object.defineProperty(MediaError.prototype, name, { value, enumerable: true });
}
function makeMediaError(code, message) {
  const error = Object.create(MediaError.prototype);
  mediaErrorState.set(error, { code, message: message || '' });
  return error;
}

class TimeRanges {
  constructor() { throw new TypeError('Illegal constructor'); }
  get length() { return timeRangesState.get(this).length; }
  start(index) { return rangeAt(this, index, 'start')[0]; }
  end(index) { return rangeAt(this, index, 'end')[1]; }
}
const timeRangesState = new WeakMap();
function makeTimeRanges(ranges) {
  const made = Object.create(TimeRanges.prototype);
  timeRangesState.set(made, ranges);
  return made;
}
function rangeAt(ranges, index, method) {
  const list = timeRangesState.get(ranges);
  const at = Math.trunc(+index) || 0;
  if (arguments.length < 2 || at < 0 || at >= list.length)
    throw domError('IndexSizeError', `Failed to execute '${method}' on 'TimeRanges': The index provided (${index}) is greater than or equal to the maximum bound (${list.length}).`);
  return list[at];
}

const mediaStates = new WeakMap();
function mediaStateOf(element) {
  let s = mediaStates.get(element);
  if (!s) {
    s = {
      player: 0, load: 0, networkState: kNetworkEmpty, readyState: kHaveNothing, paused: true, ended: false,
      seeking: false, error: null, currentSrc: '', duration: NaN, time: 0, startAt: 0, defaultRate: 1, rate: 1,
      volume: 1, muted: N.attr(element, 'muted') !== null, autoplaying: true, plays: [], tick: null,
      lastTimeUpdate: 0, width: 0, height: 0, frames: 0, frameCallbacks: new Map(), nextFrameCallback: 0,
      sourceMode: false, candidate: null, endedSeen: false, preservesPitch: true, buffered: [],
      loaded: 0, lastProgress: 0, lastBytesAt: 0, stalled: false, deferredUrl: null, loadedData: false,
      connected: false, srcObject: null, streamFrame: null, streamClock: null,
    };
    mediaStates.set(element, s);
  }
  return s;
}

const mediaFire = (element, type) => fire(element, type, Event, {}, true);

// The player is told what the element wants: playing or not, the rate, what is heard.
function controlPlayer(element, s) {
  if (!s.player) return;
  const playing = !s.paused && !s.ended && s.readyState >= kHaveFutureData && !s.seeking;
  N.mediaControl(s.player, playing, s.rate, s.muted ? 0 : s.volume, s.preservesPitch);
}

function settlePlays(s, error) {
  const plays = s.plays;
  s.plays = [];
  for (const { resolve, reject } of plays) { if (error) reject(error); else resolve(); }
}

function closePlayer(s) {
  if (s.player) { N.mediaClose(s.player); mediaPlayers.unregister(s); }
  s.player = 0;
  s.deferredUrl = null;
  if (s.tick !== null) global.clearTimeout(s.tick);
  s.tick = null;
}

// The load algorithm: what was playing is let go, then the resource is chosen anew.
function mediaLoad(element) {
  const s = mediaStateOf(element);
  ++s.load;
  closePlayer(s);
  if (s.networkState === kNetworkLoading || s.networkState === kNetworkIdle) mediaFire(element, 'abort');
  if (s.networkState !== kNetworkEmpty) {
    mediaFire(element, 'emptied');
    s.networkState = kNetworkEmpty;
    s.readyState = kHaveNothing;
    if (!s.paused) {
      s.paused = true;
      settlePlays(s, domError('AbortError', 'The play() request was interrupted by a new load request.'));
    }
    s.seeking = false;
    const hadTime = s.time !== 0;
    s.time = 0;
    if (hadTime) mediaFire(element, 'timeupdate');
    if (!Number.isNaN(s.duration)) { s.duration = NaN; mediaFire(element, 'durationchange'); }
  }
  s.rate = s.defaultRate;
  s.error = null;
  s.ended = false;
  s.endedSeen = false;
  s.autoplaying = true;
  s.width = s.height = 0;
  s.frames = 0;
  s.buffered = [];
  s.streamFrame = null;
  s.streamClock = null;
  s.loaded = 0;
  s.stalled = false;
  s.loadedData = false;
  // Until it plays or seeks, a video shows its poster (its first frame when it has none).
  s.showPoster = true;
  if (N.name(element) === 'video') { loadPoster(element); N.shownPixelsChanged(); }
  selectResource(element, s);
}

function selectResource(element, s) {
  s.networkState = kNetworkNoSource;
  const load = s.load;
  global.setTimeout(() => {
    if (s.load !== load) return;
    if (s.srcObject) {
      s.networkState = kNetworkLoading;
      s.currentSrc = '';
      mediaFire(element, 'loadstart');
      if (s.load !== load) return;
      return startStream(element, s, s.srcObject);
    }
    const src = N.attr(element, 'src');
    const sources = Array.from(N.childNodes(element)).filter((c) => N.type(c) === 1 && N.name(c) === 'source');
    if (src === null && !sources.length) { s.networkState = kNetworkEmpty; return; }
    s.networkState = kNetworkLoading;
    mediaFire(element, 'loadstart');
    if (src !== null) {
      s.sourceMode = false;
      let url = null;
      if (src !== '') try { url = new URL(src, N.url()).href; } catch {}
      if (url === null) return mediaSourceFailed(element, s, 'MEDIA_ELEMENT_ERROR: Empty src attribute');
      return openResource(element, s, url);
    }
    s.sourceMode = true;
    s.candidate = sources;
    tryNextSource(element, s, load);
  }, 0);
}

// The next <source> child whose type the element may play.
function tryNextSource(element, s, load) {
  while (s.candidate.length) {
    const source = s.candidate.shift();
    const src = N.attr(source, 'src');
    const type = N.attr(source, 'type');
    let url = null;
    if (src !== null && src !== '') try { url = new URL(src, N.url()).href; } catch {}
    if (url === null || (type !== null && type !== '' && canPlay(type) === '')) {
      if (url === null) fire(source, 'error', Event, {}, true);
      continue;
    }
    s.failedSource = source;
    return openResource(element, s, url);
  }
  // None left: the element waits for another <source>.
  s.networkState = kNetworkNoSource;
  s.candidate = null;
}

// A resource that cannot be used: the element's error (attribute mode), or its <source>'s.
function mediaSourceFailed(element, s, message, code = 4) {
  closePlayer(s);
  if (s.sourceMode) {
    const source = s.failedSource;
    s.failedSource = null;
    if (source) fire(source, 'error', Event, {}, true);
    const load = s.load;
    return void global.setTimeout(() => { if (s.load === load && s.candidate) tryNextSource(element, s, load); }, 0);
  }
  s.error = makeMediaError(code, message);
  s.networkState = kNetworkNoSource;
  mediaFire(element, 'error');
  settlePlays(s, domError('NotSupportedError', 'The element has no supported sources.'));
}

function openResource(element, s, url) {
  s.currentSrc = url;
  const load = s.load;
  global.setTimeout(() => {
    if (s.load !== load) return;
    // preload=none: nothing loads until the element wants data (play(), a seek).
    if (preloadOf(element) === 'none' && s.paused && N.attr(element, 'autoplay') === null) {
      s.deferredUrl = url;
      s.networkState = kNetworkIdle;
      mediaFire(element, 'suspend');
      return;
    }
    startPlayer(element, s, url);
  }, 0);
}

function startPlayer(element, s, url, wanted = false) {
  s.deferredUrl = null;
  s.networkState = kNetworkLoading;
  s.player = N.mediaOpen(url, wanted || N.attr(element, 'autoplay') !== null || !s.paused ? 'auto' : preloadOf(element));
  if (s.player) mediaPlayers.register(element, s.player, s);
  s.lastProgress = s.lastBytesAt = performance.now();
  scheduleTick(element, s);
}

// The element wants data now: a deferred load starts, a held one goes on.
function wantData(element, s) {
  if (s.deferredUrl !== null) startPlayer(element, s, s.deferredUrl, true);
  else if (s.player) N.mediaPreload(s.player, 'auto');
}

function preloadOf(element) {
  const value = (N.attr(element, 'preload') || '').toLowerCase();
  return value === 'none' || value === 'metadata' ? value : 'auto';
}

// The load's part of the tick: progress while bytes come, stalled when none come for a while,
// suspend when the load is held or done.
function followLoad(element, s) {
  const [loaded, loading, , times] = N.mediaLoadState(s.player);
  const ranges = [];
  for (let i = 0; i + 1 < times.length; i += 2) {
    const [start, end] = [times[i], times[i + 1]];
    if (ranges.length && start <= ranges[ranges.length - 1][1]) ranges[ranges.length - 1][1] = Math.max(end, ranges[ranges.length - 1][1]);
    else if (end > start) ranges.push([start, end]);
  }
  s.buffered = ranges;
  const now = performance.now();
  if (loaded !== s.loaded) {
    s.lastBytesAt = now;
    s.stalled = false;
    if (now - s.lastProgress >= kProgressMs || !loading) {
      s.loaded = loaded;
      s.lastProgress = now;
      mediaFire(element, 'progress');
    }
  }
  if (loading) {
    if (s.networkState !== kNetworkLoading) s.lastBytesAt = now;
    s.networkState = kNetworkLoading;
    if (!s.stalled && now - s.lastBytesAt >= kStalledMs) {
      s.stalled = true;
      mediaFire(element, 'stalled');
    }
  } else if (s.networkState === kNetworkLoading) {
    s.networkState = kNetworkIdle;
    mediaFire(element, 'suspend');
  }
}

// The ready state the player reports, with the web's events for each step up or down.
function setReadyState(element, s, ready, load) {
  const was = s.readyState;
  if (ready === was) return true;
  s.readyState = ready;
  if (was < kHaveCurrentData && ready >= kHaveCurrentData && !s.loadedData) {
    s.loadedData = true;
    mediaFire(element, 'loadeddata');
    if (s.load !== load) return false;
  }
  if (was >= kHaveFutureData && ready < kHaveFutureData) {
    if (!s.paused && !s.ended) {
      mediaFire(element, 'timeupdate');
      if (s.load !== load) return false;
      mediaFire(element, 'waiting');
      if (s.load !== load) return false;
    }
    return true;
  }
  if (was < kHaveFutureData && ready >= kHaveFutureData) {
    mediaFire(element, 'canplay');
    if (s.load !== load) return false;
    if (!s.paused) { mediaFire(element, 'playing'); settlePlays(s); if (s.load !== load) return false; }
  }
  if (was < kHaveEnoughData && ready === kHaveEnoughData) {
    mediaFire(element, 'canplaythrough');
    if (s.load !== load) return false;
    if (s.paused && s.autoplaying && N.attr(element, 'autoplay') !== null && mayPlay(s)) {
      s.paused = false;
      s.showPoster = false;
      s.autoplaying = false;
      mediaFire(element, 'play');
      if (s.load !== load) return false;
      mediaFire(element, 'playing');
      if (s.load !== load) return false;
    }
  }
  return true;
}

function scheduleTick(element, s) {
  if (s.tick !== null || !s.player) return;
  s.tick = global.setTimeout(() => { s.tick = null; mediaTick(element, s); }, kMediaTickMs);
}

function mediaTick(element, s) {
  if (!s.player) return;
  const load = s.load;
  const [phase, errorCode, errorText, duration, time, width, height, , seeking, ended, , hasVideo, frames, ready] =
    N.mediaUpdate(s.player);
  // A playing element taken out of its document pauses (one script keeps, never inserted, plays on).
  const connected = N.connected(element);
  if (s.connected && !connected && !s.paused) {
    s.connected = connected;
    HTMLMediaElement.prototype.pause.call(element);
    if (s.load !== load || !s.player) return;
  }
  s.connected = connected;
  if (phase !== 2) followLoad(element, s);
  if (s.load !== load) return;
  if (phase === 2) {
    if (s.readyState === kHaveNothing) return mediaSourceFailed(element, s, errorText, errorCode || 4);
    // A failure once the metadata is known: a decoding error, what is there kept.
    closePlayer(s);
    s.error = makeMediaError(errorCode || 3, errorText);
    s.networkState = kNetworkIdle;
    mediaFire(element, 'error');
    if (!s.paused) { s.paused = true; mediaFire(element, 'pause'); }
    settlePlays(s, domError('AbortError', 'The element failed while loading.'));
    return;
  }
  if (phase === 1 && s.readyState === kHaveNothing) {
    s.duration = duration;
    s.width = width;
    s.height = height;
    s.readyState = kHaveMetadata;
    s.hasVideo = hasVideo;
    mediaFire(element, 'durationchange');
    if (s.load !== load) return;
    if (hasVideo && width && height) mediaFire(element, 'resize');
    if (s.load !== load) return;
    mediaFire(element, 'loadedmetadata');
    if (s.load !== load) return;
    if (s.startAt > 0) { const at = s.startAt; s.startAt = 0; mediaSeek(element, s, at); }
  }
  if (phase === 1 && s.readyState >= kHaveMetadata) {
    if (!s.seeking) s.time = time;
    if (!s.seeking && ready >= kHaveCurrentData && !setReadyState(element, s, ready, load)) return;
    if (s.seeking && !seeking && s.readyState >= kHaveMetadata) {
      s.seeking = false;
      s.time = time;
      // The new place's data: steps up from where the element was are heard ("playing" with
      // canplay, or after seeked when the element could play all along).
      const before = s.readyState;
      if (ready >= kHaveCurrentData && !setReadyState(element, s, ready, load)) return;
      mediaFire(element, 'timeupdate');
      if (s.load !== load) return;
      mediaFire(element, 'seeked');
      if (s.load !== load) return;
      if (!s.paused && before >= kHaveFutureData && s.readyState >= kHaveFutureData) { mediaFire(element, 'playing'); settlePlays(s); }
    }
    if (frames !== s.frames) {
      s.frames = frames;
      // A video's new frame is drawn by the page's next paint.
      N.shownPixelsChanged();
      if (width !== s.width || height !== s.height) {
        s.width = width; s.height = height;
        mediaFire(element, 'resize');
      }
      runFrameCallbacks(element, s);
    }
    const playing = !s.paused && !s.seeking && s.readyState >= kHaveFutureData;
    if (playing && performance.now() - s.lastTimeUpdate >= kTimeUpdateMs) {
      s.lastTimeUpdate = performance.now();
      mediaFire(element, 'timeupdate');
      if (s.load !== load) return;
    }
    if (ended && !s.seeking && !s.endedSeen) {
      s.endedSeen = true;
      if (N.attr(element, 'loop') !== null) {
        mediaSeek(element, s, 0);
      } else {
        s.ended = true;
        s.time = time;
        mediaFire(element, 'timeupdate');
        if (s.load !== load) return;
        if (!s.paused) {
          s.paused = true;
          mediaFire(element, 'pause');
          if (s.load !== load) return;
        }
        mediaFire(element, 'ended');
        if (s.load !== load) return;
      }
    }
  }
  controlPlayer(element, s);
  // The tick goes on while something is due: loading, seeking, playing or a frame callback.
  if (s.readyState < kHaveEnoughData || s.seeking || (!s.paused && !s.ended) || s.frameCallbacks.size ||
      s.networkState === kNetworkLoading)
    scheduleTick(element, s);
}

function mediaSeek(element, s, seconds) {
  // A stream has no place to go to.
  if (s.srcObject) return;
  if (s.readyState === kHaveNothing) { s.startAt = seconds; wantData(element, s); return; }
  if (Number.isFinite(s.duration)) seconds = Math.min(seconds, s.duration);
  seconds = Math.max(0, seconds);
  s.seeking = true;
  s.ended = false;
  s.endedSeen = false;
  s.time = seconds;
  s.showPoster = false;
  mediaFire(element, 'seeking');
  wantData(element, s);
  N.mediaSeek(s.player, seconds);
  controlPlayer(element, s);
  scheduleTick(element, s);
}

function runFrameCallbacks(element, s) {
  if (!s.frameCallbacks.size) return;
  const callbacks = Array.from(s.frameCallbacks.values());
  s.frameCallbacks.clear();
  const now = performance.now();
  const metadata = { presentationTime: now, expectedDisplayTime: now, width: s.width, height: s.height,
    mediaTime: s.time, presentedFrames: s.frames };
  for (const callback of callbacks) {
    try { callback.call(element, now, metadata); } catch (error) { reportError(error); }
  }
}


// ---- Media streams ----
// A stream's tracks are live sources a media element plays as they come: a canvas's capture (its
// frames taken at the rate asked, or each time the element looks when none was), nothing to seek
// and no end while a track is live.
const trackStates = new WeakMap();
const streamStates = new WeakMap();
let mediaIdCount = 0;
const newMediaId = () => (typeof crypto === 'object' && crypto.randomUUID ? crypto.randomUUID() : `media-${++mediaIdCount}`);

class MediaStreamTrack extends EventTarget {
  constructor() { super(); throw new TypeError('Illegal constructor'); }
  get kind() { return trackOf(this).kind; }
  get id() { return trackOf(this).id; }
  get label() { return trackOf(this).label; }
  get enabled() { return trackOf(this).enabled; }
  set enabled(value) { trackOf(this).enabled = !!value; }
  get muted() { return false; }
  get readyState() { return trackOf(this).readyState; }
  get contentHint() { return ''; }
  stop() { trackOf(this).readyState = 'ended'; }
  clone() {
    const t = trackOf(this);
    return makeTrack(Object.getPrototypeOf(this).constructor, { ...t, id: newMediaId() });
  }
  getSettings() {
    const t = trackOf(this);
    const settings = { deviceId: '', groupId: '' };
    if (t.canvas) Object.assign(settings, { width: t.canvas.width, height: t.canvas.height });
    if (t.frameRate !== undefined) settings.frameRate = t.frameRate;
    return settings;
  }
  getConstraints() { return {}; }
  getCapabilities() { return {}; }
  applyConstraints() { return Promise.resolve(); }
}
function trackOf(track) {
  const t = trackStates.get(track);
  if (!t) throw new TypeError('Illegal invocation');
  return t;
}
function makeTrack(type, state) {
  const track = Reflect.construct(EventTarget, [], type);
  trackStates.set(track, state);
  return track;
}
defineHandlers(MediaStreamTrack.prototype, ['ended', 'mute', 'unmute']);

class CanvasCaptureMediaStreamTrack extends MediaStreamTrack {
  get canvas() { return trackOf(this).canvas; }
  // The next look of a player takes a frame, whatever the rate.
  requestFrame() { trackOf(this).frameRequested = true; }
}

class MediaStream extends EventTarget {
  constructor(init) {
    super();
    let tracks = [];
    if (init instanceof MediaStream) tracks = streamOf(init).tracks.slice();
    else if (init !== undefined) {
      if (init === null || typeof init[Symbol.iterator] !== 'function')
        throw new TypeError("Failed to construct 'MediaStream': The provided value cannot be converted to a sequence.");
      for (const track of init) {
        if (!trackStates.has(track))
          throw new TypeError("Failed to construct 'MediaStream': Failed to convert value to 'MediaStreamTrack'.");
        if (!tracks.includes(track)) tracks.push(track);
      }
    }
    streamStates.set(this, { id: newMediaId(), tracks });
  }
  get id() { return streamOf(this).id; }
  get active() { return streamOf(this).tracks.some((track) => trackOf(track).readyState === 'live'); }
  getTracks() { return streamOf(this).tracks.slice(); }
  getVideoTracks() { return streamOf(this).tracks.filter((track) => trackOf(track).kind === 'video'); }
  getAudioTracks() { return streamOf(this).tracks.filter((track) => trackOf(track).kind === 'audio'); }
  getTrackById(id) { return streamOf(this).tracks.find((track) => trackOf(track).id === String(id)) || null; }
  addTrack(track) {
    if (!trackStates.has(track)) throw new TypeError("Failed to execute 'addTrack' on 'MediaStream': parameter 1 is not of type 'MediaStreamTrack'.");
    const list = streamOf(this).tracks;
    if (!list.includes(track)) list.push(track);
  }
  removeTrack(track) {
    if (!trackStates.has(track)) throw new TypeError("Failed to execute 'removeTrack' on 'MediaStream': parameter 1 is not of type 'MediaStreamTrack'.");
    const list = streamOf(this).tracks;
    const at = list.indexOf(track);
    if (at >= 0) list.splice(at, 1);
  }
  clone() { return new MediaStream(this.getTracks().map((track) => track.clone())); }
}
function streamOf(stream) {
  const found = streamStates.get(stream);
  if (!found) throw new TypeError('Illegal invocation');
  return found;
}
defineHandlers(MediaStream.prototype, ['addtrack', 'removetrack']);

// canvas.captureStream(frameRate): a stream of one video track of the canvas's frames.
function canvasCaptureStream(canvas, frameRate, given) {
  let rate;
  if (given && frameRate !== undefined) {
    rate = +frameRate;
    if (!Number.isFinite(rate) || rate < 0)
      throw domError('NotSupportedError', "Failed to execute 'captureStream' on 'HTMLCanvasElement': Given frame rate is not supported.");
  }
  const track = makeTrack(CanvasCaptureMediaStreamTrack, {
    kind: 'video', id: newMediaId(), label: '', enabled: true, readyState: 'live', canvas, frameRate: rate,
    frameRequested: true, lastFrameAt: -Infinity,
  });
  return new MediaStream([track]);
}

// The frame a stream's first live video track gives now: a new one when its rate says it is
// due (or one was asked for); undefined when none is due.
function takeStreamFrame(stream, now) {
  const track = stream.getVideoTracks().find((t) => trackOf(t).readyState === 'live');
  if (!track) return undefined;
  const t = trackOf(track);
  if (!t.enabled || !t.canvas) return undefined;
  const due = t.frameRequested || (t.frameRate === undefined ? true : t.frameRate > 0 && now - t.lastFrameAt >= 1000 / t.frameRate);
  if (!due) return undefined;
  t.frameRequested = false;
  t.lastFrameAt = now;
  return canvasPart().canvasSnapshot(t.canvas) || undefined;
}

// An element playing a stream: its metadata and data at once, the time the wall clock's while it
// plays, each tick taking the track's next frame.
function startStream(element, s, stream) {
  s.networkState = kNetworkIdle;
  const load = s.load;
  const frame = takeStreamFrame(stream, performance.now());
  if (frame) { s.streamFrame = frame; ++s.frames; N.shownPixelsChanged(); }
  s.width = s.streamFrame ? s.streamFrame.width : 0;
  s.height = s.streamFrame ? s.streamFrame.height : 0;
  s.duration = Infinity;
  s.readyState = kHaveMetadata;
  s.streamClock = null;
  mediaFire(element, 'durationchange');
  if (s.load !== load) return;
  if (s.width && s.height) { mediaFire(element, 'resize'); if (s.load !== load) return; }
  mediaFire(element, 'loadedmetadata');
  if (s.load !== load) return;
  if (!setReadyState(element, s, kHaveEnoughData, load)) return;
  scheduleStreamTick(element, s);
}

function scheduleStreamTick(element, s) {
  if (s.tick !== null) return;
  s.tick = global.setTimeout(() => { s.tick = null; streamTick(element, s); }, kMediaTickMs);
}

function streamTick(element, s) {
  const stream = s.srcObject;
  if (!(stream instanceof MediaStream) || s.readyState < kHaveMetadata) return;
  const load = s.load;
  const now = performance.now();
  const connected = N.connected(element);
  if (s.connected && !connected && !s.paused) {
    s.connected = connected;
    HTMLMediaElement.prototype.pause.call(element);
    if (s.load !== load) return;
  }
  s.connected = connected;
  const playing = !s.paused;
  if (playing) {
    if (s.streamClock === null) s.streamClock = now - s.time * 1000;
    s.time = (now - s.streamClock) / 1000;
    const frame = takeStreamFrame(stream, now);
    if (frame) {
      s.streamFrame = frame;
      N.shownPixelsChanged();
      ++s.frames;
      if (frame.width !== s.width || frame.height !== s.height) {
        s.width = frame.width; s.height = frame.height;
        mediaFire(element, 'resize');
        if (s.load !== load) return;
      }
      runFrameCallbacks(element, s);
      if (s.load !== load) return;
    }
    if (now - s.lastTimeUpdate >= kTimeUpdateMs) {
      s.lastTimeUpdate = now;
      mediaFire(element, 'timeupdate');
      if (s.load !== load) return;
    }
  } else {
    s.streamClock = null;
  }
  if (!stream.active && !s.ended) {
    s.ended = true;
    if (!s.paused) { s.paused = true; mediaFire(element, 'pause'); if (s.load !== load) return; }
    mediaFire(element, 'ended');
    return;
  }
  if (playing || s.frameCallbacks.size) scheduleStreamTick(element, s);
}

// Whether play() may start now: the settings' autoplay policy, a muted element always.
const mayPlay = (s) => s.muted || N.mediaAutoplayAllowed();

function canPlay(type) {
  const text = String(type);
  const semicolon = text.indexOf(';');
  const mime = (semicolon < 0 ? text : text.slice(0, semicolon)).trim().toLowerCase();
  let codecs;
  if (semicolon >= 0) {
    const found = /(?:^|;)\s*codecs\s*=\s*("([^"]*)"|[^;]*)/i.exec(text.slice(semicolon));
    if (found) codecs = found[2] !== undefined ? found[2] : found[1].trim();
  }
  return N.mediaCanPlay(mime, codecs);
}

class HTMLMediaElement extends HTMLElement {
  get networkState() { return mediaStateOf(this).networkState; }
  get readyState() { return mediaStateOf(this).readyState; }
  get paused() { return mediaStateOf(this).paused; }
  get ended() { const s = mediaStateOf(this); return s.ended && N.attr(this, 'loop') === null; }
  get seeking() { return mediaStateOf(this).seeking; }
  get error() { return mediaStateOf(this).error; }
  get currentSrc() { return mediaStateOf(this).currentSrc; }
  get srcObject() { return mediaStateOf(this).srcObject; }
  set srcObject(value) {
    if (value !== null && !(value instanceof MediaStream))
      throw new TypeError("Failed to set the 'srcObject' property on 'HTMLMediaElement': The provided value is not of type 'MediaStream'.");
    mediaStateOf(this).srcObject = value;
    mediaLoad(this);
  }
  get duration() { return mediaStateOf(this).duration; }
  get currentTime() {
    const s = mediaStateOf(this);
    if (s.readyState === kHaveNothing) return s.startAt;
    if (s.player && !s.seeking && !s.paused && s.readyState >= kHaveFutureData) s.time = N.mediaUpdate(s.player)[4];
    return s.time;
  }
  set currentTime(value) {
    const seconds = +value;
    if (!Number.isFinite(seconds)) throw new TypeError("Failed to set the 'currentTime' property on 'HTMLMediaElement': The provided double value is non-finite.");
    mediaSeek(this, mediaStateOf(this), seconds);
  }
  fastSeek(time) { this.currentTime = time; }
  get defaultPlaybackRate() { return mediaStateOf(this).defaultRate; }
  set defaultPlaybackRate(value) {
    const s = mediaStateOf(this);
    const rate = checkedRate(value, 'defaultPlaybackRate');
    if (rate === s.defaultRate) return;
    s.defaultRate = rate;
    mediaFire(this, 'ratechange');
  }
  get playbackRate() { return mediaStateOf(this).rate; }
  set playbackRate(value) {
    const s = mediaStateOf(this);
    const rate = checkedRate(value, 'playbackRate');
    if (rate === s.rate) return;
    s.rate = rate;
    controlPlayer(this, s);
    mediaFire(this, 'ratechange');
  }
  get preservesPitch() { return mediaStateOf(this).preservesPitch; }
  set preservesPitch(value) {
    const s = mediaStateOf(this);
    s.preservesPitch = !!value;
    controlPlayer(this, s);
  }
  get volume() { return mediaStateOf(this).volume; }
  set volume(value) {
    const s = mediaStateOf(this);
    const volume = +value;
    if (!Number.isFinite(volume)) throw new TypeError("Failed to set the 'volume' property on 'HTMLMediaElement': The provided double value is non-finite.");
    if (volume < 0 || volume > 1)
      throw domError('IndexSizeError', `Failed to set the 'volume' property on 'HTMLMediaElement': The volume provided (${volume}) is outside the range [0, 1].`);
    if (volume === s.volume) return;
    s.volume = volume;
    controlPlayer(this, s);
    mediaFire(this, 'volumechange');
  }
  get muted() { return mediaStateOf(this).muted; }
  set muted(value) {
    const s = mediaStateOf(this);
    if (!!value === s.muted) return;
    s.muted = !!value;
    controlPlayer(this, s);
    mediaFire(this, 'volumechange');
  }
  get buffered() {
    const s = mediaStateOf(this);
    return makeTimeRanges(s.readyState >= kHaveMetadata ? s.buffered.map((range) => range.slice()) : []);
  }
  get seekable() {
    const s = mediaStateOf(this);
    return makeTimeRanges(s.readyState >= kHaveMetadata && Number.isFinite(s.duration) ? [[0, s.duration]] : []);
  }
  get played() {
    const s = mediaStateOf(this);
    return makeTimeRanges(s.readyState >= kHaveMetadata && s.time > 0 ? [[0, s.time]] : []);
  }
  get textTracks() { return []; }
  canPlayType(type) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'canPlayType' on 'HTMLMediaElement': 1 argument required, but only 0 present.");
    return canPlay(type);
  }
  load() { mediaLoad(this); }
  play() {
    const s = mediaStateOf(this);
    if (s.error && s.error.code === 4) return Promise.reject(domError('NotSupportedError', 'The element has no supported sources.'));
    if (!mayPlay(s)) {
      return Promise.reject(domError('NotAllowedError',
        "play() failed because the user didn't interact with the document first."));
    }
    if (s.networkState === kNetworkEmpty) mediaLoad(this);
    wantData(this, s);
    if (s.ended || (s.readyState >= kHaveMetadata && Number.isFinite(s.duration) && s.time >= s.duration && N.attr(this, 'loop') === null))
      mediaSeek(this, s, 0);
    const promise = new Promise((resolve, reject) => s.plays.push({ resolve, reject }));
    s.autoplaying = false;
    if (s.paused) {
      s.paused = false;
      // Playing hides the poster.
      if (s.showPoster) { s.showPoster = false; N.shownPixelsChanged(); }
      mediaFire(this, 'play');
      if (s.readyState < kHaveFutureData) mediaFire(this, 'waiting');
      else if (!s.seeking) { mediaFire(this, 'playing'); settlePlays(s); }
    } else if (s.readyState >= kHaveFutureData) {
      settlePlays(s);
    }
    s.lastTimeUpdate = performance.now();
    controlPlayer(this, s);
    if (s.srcObject) scheduleStreamTick(this, s);
    else scheduleTick(this, s);
    return promise;
  }
  pause() {
    const s = mediaStateOf(this);
    if (s.networkState === kNetworkEmpty) mediaLoad(this);
    s.autoplaying = false;
    if (s.paused) return;
    s.paused = true;
    // The player stops first: the time read then is the one it keeps.
    controlPlayer(this, s);
    if (s.player && s.readyState >= kHaveMetadata && !s.seeking) s.time = N.mediaUpdate(s.player)[4];
    mediaFire(this, 'timeupdate');
    mediaFire(this, 'pause');
    settlePlays(s, domError('AbortError', 'The play() request was interrupted by a call to pause().'));
  }
}
function checkedRate(value, name) {
  const rate = +value;
  if (!Number.isFinite(rate)) throw new TypeError(`Failed to set the '${name}' property on 'HTMLMediaElement': The provided double value is non-finite.`);
  if (rate < 0 || rate > 16)
    throw domError('NotSupportedError', `Failed to set the '${name}' property on 'HTMLMediaElement': The provided playback rate (${rate}) is not in the supported playback range.`);
  return rate;
}
reflect(HTMLMediaElement.prototype, ['src'], 'url');
{
  const { get, set } = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  defineGetter(HTMLMediaElement.prototype, 'src', get, function (value) { set.call(this, value); mediaLoad(this); });
}
reflect(HTMLMediaElement.prototype, ['autoplay', 'loop', 'controls'], 'boolean');
reflect(HTMLMediaElement.prototype, ['crossOrigin', 'preload']);
{
  const muted = (proto) => Object.getOwnPropertyDescriptor(proto, 'muted');
  const probe = {};
  reflect(probe, ['muted'], 'boolean');
  defineGetter(HTMLMediaElement.prototype, 'defaultMuted', muted(probe).get, muted(probe).set);
}
defineHandlers(HTMLMediaElement.prototype, kMediaEventTypes);
for (const [name, value] of Object.entries({
  NETWORK_EMPTY: kNetworkEmpty, NETWORK_IDLE: kNetworkIdle, NETWORK_LOADING: kNetworkLoading, NETWORK_NO_SOURCE: kNetworkNoSource,
  HAVE_NOTHING: kHaveNothing, HAVE_METADATA: kHaveMetadata, HAVE_CURRENT_DATA: kHaveCurrentData,
  HAVE_FUTURE_DATA: kHaveFutureData, HAVE_ENOUGH_DATA: kHaveEnoughData,
})) {
  Object.defineProperty(HTMLMediaElement, name, { value, enumerable: true });
  Object.defineProperty(HTMLMediaElement.prototype, name, { value, enumerable: true });
}

class HTMLAudioElement extends HTMLMediaElement {}
class HTMLVideoElement extends HTMLMediaElement {
  get videoWidth() { const s = mediaStateOf(this); return s.readyState >= kHaveMetadata ? s.width : 0; }
  get videoHeight() { const s = mediaStateOf(this); return s.readyState >= kHaveMetadata ? s.height : 0; }
  requestVideoFrameCallback(callback) {
    if (typeof callback !== 'function')
      throw new TypeError("Failed to execute 'requestVideoFrameCallback' on 'HTMLVideoElement': The callback provided as parameter 1 is not a function.");
    const s = mediaStateOf(this);
    const handle = ++s.nextFrameCallback;
    s.frameCallbacks.set(handle, callback);
    if (s.srcObject) { if (s.readyState >= kHaveMetadata) scheduleStreamTick(this, s); }
    else scheduleTick(this, s);
    return handle;
  }
  cancelVideoFrameCallback(handle) { mediaStateOf(this).frameCallbacks.delete(+handle); }
}
reflect(HTMLVideoElement.prototype, ['poster'], 'url');
reflect(HTMLVideoElement.prototype, ['width', 'height'], 'number');
reflect(HTMLVideoElement.prototype, ['playsInline'], 'boolean');

// new Audio(src): an <audio> of the document, not in its tree, loading `src` when given.
function Audio(src) {
  if (new.target === undefined) throw new TypeError("Failed to construct 'Audio': Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  const audio = global.document.createElement('audio');
  N.setAttr(audio, 'preload', 'auto');
  if (src !== undefined) audio.src = src;
  return audio;
}
Audio.prototype = HTMLAudioElement.prototype;

// Whether a video shows its poster now rather than a frame: it has one and has not played or sought
// since its load began.
function videoShowsPoster(video) {
  const s = mediaStates.get(video);
  return N.attr(video, 'poster') !== null && (!s || s.showPoster !== false) && !(s && s.srcObject);
}

// The frame a video shows as a canvas's pixels ({pixels, width, height, clean}); null before it has one.
function videoFramePixels(video) {
  const s = mediaStates.get(video);
  if (s && s.srcObject) return s.readyState >= kHaveCurrentData ? s.streamFrame : null;
  if (!s || !s.player || s.readyState < kHaveCurrentData) return null;
  const found = N.mediaFrame(s.player);
  return found ? { pixels: found[0], width: found[1], height: found[2], clean: !found[3] } : null;
}

// A video's poster image, decoded (in the main world) under the element once its URL is known, for
// the page's paint to show until the video has a frame.
const posterUrls = new WeakMap();
function loadPoster(video) {
  const poster = N.attr(video, 'poster');
  let url = null;
  try { url = poster ? new URL(poster, N.url()).href : null; } catch {}
  if (url === null || posterUrls.get(video) === url) return;
  posterUrls.set(video, url);
  global.setTimeout(() => { if (posterUrls.get(video) === url) N.decodeImage(video, url); }, 0);
}

// The parsed document's media elements start choosing their resources once it is read.
function startDocumentMedia() {
  for (const element of global.document.querySelectorAll('video[poster]')) loadPoster(element);
  for (const element of global.document.querySelectorAll('audio, video')) {
    const s = mediaStateOf(element);
    if (s.networkState !== kNetworkEmpty) continue;
    if (N.attr(element, 'src') !== null || element.querySelector('source')) mediaLoad(element);
  }
}

const mediaGlobals = { HTMLMediaElement, HTMLAudioElement, HTMLVideoElement, MediaError, TimeRanges, Audio, MediaStream,
  MediaStreamTrack, CanvasCaptureMediaStreamTrack };
