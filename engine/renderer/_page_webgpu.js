// ---- WebGPU: navigator.gpu and a canvas's "webgpu" context ----
// The web's objects over the natives of page_webgpu.cc, which run the devices in this renderer on
// the Vulkan back end. Here: the objects' states (buffers' mappings, encoders, passes), the checks
// the web makes before the implementation sees a call, the error scopes and uncaptured errors, and
// device loss. Every object of the implementation is a number; an invalid object has 0. A command
// encoder records its commands here and hands them over at finish(). A canvas's current texture is
// read back into the canvas's pixels whenever they are read, and becomes its bitmap at the end of
// the task that drew it.

const gpuPart = lazyPart(() => {
  const kMake = Symbol('make');
  const kGpu = Symbol('gpu');
  const later = (callback) => (typeof global === 'object' && global && global.setTimeout ? global.setTimeout(callback, 0) : setTimeout(callback, 0));
  const released = new FinalizationRegistry((id) => N.gpuRelease(id));
  // A device nothing reaches any more (its objects hold it) goes with what it made.
  const devicesGone = new FinalizationRegistry((id) => N.gpuDestroyDevice(id));
  const fail = (type, method, message) => new TypeError(`Failed to execute '${method}' on '${type}': ${message}`);
  const required = (type, method, count, given) => {
    if (given < count) throw fail(type, method, `${count} argument${count > 1 ? 's' : ''} required, but only ${given} present.`);
  };
  const dictionary = (value, type, method, what = 'parameter 1') => {
    if (value === undefined || value === null) return {};
    if (typeof value !== 'object' && typeof value !== 'function') throw fail(type, method, `The provided value is not of type '${what}'.`);
    return value;
  };
  const enumValue = (value, allowed, type, method, enumName) => {
    const text = String(value);
    if (!allowed.includes(text)) throw fail(type, method, `The provided value '${text}' is not a valid enum value of type ${enumName}.`);
    return text;
  };
  const toInteger = (value, fallback = 0) => {
    if (value === undefined) return fallback;
    const n = Number(value);
    if (!Number.isFinite(n)) throw new TypeError(`Value is not of type 'unsigned long long'.`);
    return Math.trunc(n);
  };
  const unsigned = (value, fallback = 0, max = 2 ** 53 - 1) => {
    const n = toInteger(value, fallback);
    if (n < 0 || n > max) throw new TypeError(`Value is outside the 'unsigned long${max > 2 ** 32 ? ' long' : ''}' value range.`);
    return n;
  };
  const u32 = (value, fallback = 0) => unsigned(value, fallback, 0xffffffff);
  const extent = (value, type, method) => {
    if (value === undefined || value === null) throw fail(type, method, 'A size is required.');
    if (typeof value[Symbol.iterator] === 'function') {
      const list = Array.from(value, (n) => u32(n));
      if (list.length < 1 || list.length > 3) throw fail(type, method, 'A sequence given as a GPUExtent3D must have between 1 and 3 elements.');
      return [list[0], list[1] ?? 1, list[2] ?? 1];
    }
    if (value.width === undefined) throw fail(type, method, "Required member is undefined: 'width'.");
    return [u32(value.width), u32(value.height, 1), u32(value.depthOrArrayLayers, 1)];
  };
  const origin = (value) => {
    if (value === undefined || value === null) return [0, 0, 0];
    if (typeof value[Symbol.iterator] === 'function') {
      const list = Array.from(value, (n) => u32(n));
      return [list[0] ?? 0, list[1] ?? 0, list[2] ?? 0];
    }
    return [u32(value.x), u32(value.y), u32(value.z)];
  };
  const color = (value) => {
    if (value === undefined || value === null) return [0, 0, 0, 0];
    if (typeof value[Symbol.iterator] === 'function') {
      const list = Array.from(value, Number);
      if (list.length !== 4) throw new TypeError('A sequence given as a GPUColor must have 4 elements.');
      return list;
    }
    return [Number(value.r), Number(value.g), Number(value.b), Number(value.a)];
  };

  const kTextureFormats = [
    'r8unorm', 'r8snorm', 'r8uint', 'r8sint', 'r16uint', 'r16sint', 'r16float', 'rg8unorm', 'rg8snorm', 'rg8uint', 'rg8sint',
    'r32uint', 'r32sint', 'r32float', 'rg16uint', 'rg16sint', 'rg16float', 'rgba8unorm', 'rgba8unorm-srgb', 'rgba8snorm',
    'rgba8uint', 'rgba8sint', 'bgra8unorm', 'bgra8unorm-srgb', 'rgb9e5ufloat', 'rgb10a2uint', 'rgb10a2unorm', 'rg11b10ufloat',
    'rg32uint', 'rg32sint', 'rg32float', 'rgba16uint', 'rgba16sint', 'rgba16float', 'rgba32uint', 'rgba32sint', 'rgba32float',
    'stencil8', 'depth16unorm', 'depth24plus', 'depth24plus-stencil8', 'depth32float', 'depth32float-stencil8',
    'bc1-rgba-unorm', 'bc1-rgba-unorm-srgb', 'bc2-rgba-unorm', 'bc2-rgba-unorm-srgb', 'bc3-rgba-unorm', 'bc3-rgba-unorm-srgb',
    'bc4-r-unorm', 'bc4-r-snorm', 'bc5-rg-unorm', 'bc5-rg-snorm', 'bc6h-rgb-ufloat', 'bc6h-rgb-float', 'bc7-rgba-unorm',
    'bc7-rgba-unorm-srgb', 'etc2-rgb8unorm', 'etc2-rgb8unorm-srgb', 'etc2-rgb8a1unorm', 'etc2-rgb8a1unorm-srgb',
    'etc2-rgba8unorm', 'etc2-rgba8unorm-srgb', 'eac-r11unorm', 'eac-r11snorm', 'eac-rg11unorm', 'eac-rg11snorm',
  ];
  const kFilters = ['validation', 'out-of-memory', 'internal'];
  const kCanvasFormats = ['bgra8unorm', 'rgba8unorm', 'rgba16float'];
  const BufferUsage = { MAP_READ: 1, MAP_WRITE: 2, COPY_SRC: 4, COPY_DST: 8, INDEX: 16, VERTEX: 32, UNIFORM: 64, STORAGE: 128, INDIRECT: 256, QUERY_RESOLVE: 512 };
  const TextureUsage = { COPY_SRC: 1, COPY_DST: 2, TEXTURE_BINDING: 4, STORAGE_BINDING: 8, RENDER_ATTACHMENT: 16 };
  const constants = (name, values) => {
    const object = {};
    for (const [key, value] of Object.entries(values)) Object.defineProperty(object, key, { value, enumerable: true });
    Object.defineProperty(object, Symbol.toStringTag, { value: name });
    return Object.freeze(object);
  };

  // ---- Errors ----

  const kMessage = Symbol('message');
  class GPUError {
    constructor(message) {
      if (new.target === GPUError) illegal();
      this[kMessage] = String(message);
    }
    get message() { return this[kMessage]; }
  }
  const errorClass = (name) => ({
    [name]: class extends GPUError {
      constructor(message) {
        if (arguments.length < 1) throw new TypeError(`Failed to construct '${name}': 1 argument required, but only 0 present.`);
        super(message);
      }
    },
  })[name];
  const GPUValidationError = errorClass('GPUValidationError');
  const GPUOutOfMemoryError = errorClass('GPUOutOfMemoryError');
  const GPUInternalError = errorClass('GPUInternalError');
  class GPUPipelineError extends DOMException {
    constructor(message = '', options) {
      if (arguments.length < 2 || !options || options.reason === undefined)
        throw new TypeError("Failed to construct 'GPUPipelineError': Required member is undefined: 'reason'.");
      super(message, 'GPUPipelineError');
      this[kMessage] = enumValue(options.reason, ['validation', 'internal'], 'GPUPipelineError', 'constructor', 'GPUPipelineErrorReason');
    }
    get reason() { return this[kMessage]; }
  }
  const GPUUncapturedErrorEvent = eventClass('GPUUncapturedErrorEvent', Event, { error: null });
  class GPUDeviceLostInfo {
    constructor(token, reason, message) {
      if (token !== kMake) illegal();
      this[kGpu] = { reason, message };
    }
    get reason() { return this[kGpu].reason; }
    get message() { return this[kGpu].message; }
  }
  const errorOf = (kind, message) =>
    (kind === 'out-of-memory' ? new GPUOutOfMemoryError(message) : kind === 'internal' ? new GPUInternalError(message) : new GPUValidationError(message));
  const filterOf = (error) => (error instanceof GPUOutOfMemoryError ? 'out-of-memory' : error instanceof GPUInternalError ? 'internal' : 'validation');

  // An error of the implementation ([kind, message]) for the device: the innermost scope of its
  // filter takes it (keeping its first), else it is the device's uncaptured error. A lost device
  // reports nothing more; an error of kind "lost" loses it.
  function report(device, failure) {
    if (!failure) return false;
    const inner = device[kGpu];
    if (inner.lost) return true;
    const [kind, message] = failure;
    if (kind === 'lost') {
      loseDevice(device, 'unknown', message);
      return true;
    }
    const error = errorOf(kind, message);
    const filter = filterOf(error);
    for (let i = inner.scopes.length - 1; i >= 0; --i) {
      if (inner.scopes[i].filter === filter) {
        if (!inner.scopes[i].error) inner.scopes[i].error = error;
        return true;
      }
    }
    later(() => {
      if (inner.lost) return;
      const event = new GPUUncapturedErrorEvent('uncapturederror', { error, cancelable: true });
      device.dispatchEvent(event);
      if (!event.defaultPrevented) console.warn(message);
    });
    return true;
  }
  const validation = (device, message) => report(device, ['validation', message]);

  function loseDevice(device, reason, message) {
    const inner = device[kGpu];
    if (inner.lost) return;
    inner.lost = true;
    for (const buffer of inner.buffers) {
      const b = buffer.deref();
      if (b && b[kGpu].pending) rejectPending(b, 'AbortError', 'The device was lost before the mapping resolved.');
    }
    devicesGone.unregister(device);
    N.gpuDestroyDevice(inner.id);
    inner.resolveLost(new GPUDeviceLostInfo(kMake, reason, message));
  }

  // ---- Objects ----

  const labelOf = (object) => object[kGpu].label;
  const describe = (object) => `${object.constructor.name.replace(/^GPU/, '')} "${labelOf(object)}"`;
  class GPUObjectBase {
    get label() { return this[kGpu].label; }
    set label(value) { this[kGpu].label = String(value); }
  }
  function made(Kind, device, id, label, fields = {}) {
    const object = Object.create(Kind.prototype);
    object[kGpu] = Object.assign({ id, device, label: label === undefined ? '' : String(label) }, fields);
    if (id) released.register(object, id);
    return object;
  }
  // The implementation's number of `object` for a call on `device`: 0 (and a validation error) for
  // an invalid object or another device's; a TypeError for what is no such object.
  function idOf(device, object, Kind, type, method) {
    if (!(object instanceof Kind)) throw fail(type, method, `The provided value is not of type '${Kind.name}'.`);
    const inner = object[kGpu];
    if (inner.device !== device) {
      validation(device, `${describe(object)} is associated with another device.`);
      return 0;
    }
    if (!inner.id) validation(device, `${describe(object)} is invalid.`);
    return inner.id;
  }
  // Runs a creation: an invalid object on a lost device, else the native's number or its error.
  function create(device, Kind, label, call, fields = {}) {
    const inner = device[kGpu];
    if (inner.lost) return made(Kind, device, 0, label, fields);
    const answer = call();
    if (!answer) return made(Kind, device, 0, label, fields);
    const [id, failure] = answer;
    report(device, failure);
    return made(Kind, device, failure ? 0 : id, label, fields);
  }

  class GPUSupportedFeatures {
    constructor(token, names) {
      if (token !== kMake) illegal();
      this[kGpu] = new Set(names);
    }
    get size() { return this[kGpu].size; }
    has(name) { return this[kGpu].has(String(name)); }
    values() { return this[kGpu].values(); }
    keys() { return this[kGpu].keys(); }
    entries() { return this[kGpu].entries(); }
    forEach(callback, thisArg) { for (const name of this[kGpu]) callback.call(thisArg, name, name, this); }
    [Symbol.iterator]() { return this[kGpu].values(); }
  }
  class WGSLLanguageFeatures extends GPUSupportedFeatures {}
  class GPUSupportedLimits {
    constructor(token, values) {
      if (token !== kMake) illegal();
      this[kGpu] = Object.freeze({ ...values });
    }
  }
  const kLimitNames = [
    'maxTextureDimension1D', 'maxTextureDimension2D', 'maxTextureDimension3D', 'maxTextureArrayLayers', 'maxBindGroups',
    'maxBindGroupsPlusVertexBuffers', 'maxBindingsPerBindGroup', 'maxDynamicUniformBuffersPerPipelineLayout',
    'maxDynamicStorageBuffersPerPipelineLayout', 'maxSampledTexturesPerShaderStage', 'maxSamplersPerShaderStage',
    'maxStorageBuffersPerShaderStage', 'maxStorageTexturesPerShaderStage', 'maxUniformBuffersPerShaderStage',
    'maxUniformBufferBindingSize', 'maxStorageBufferBindingSize', 'minUniformBufferOffsetAlignment',
    'minStorageBufferOffsetAlignment', 'maxVertexBuffers', 'maxBufferSize', 'maxVertexAttributes', 'maxVertexBufferArrayStride',
    'maxInterStageShaderComponents', 'maxInterStageShaderVariables', 'maxColorAttachments', 'maxColorAttachmentBytesPerSample',
    'maxComputeWorkgroupStorageSize', 'maxComputeInvocationsPerWorkgroup', 'maxComputeWorkgroupSizeX',
    'maxComputeWorkgroupSizeY', 'maxComputeWorkgroupSizeZ', 'maxComputeWorkgroupsPerDimension',
  ];
  for (const name of kLimitNames) defineGetter(GPUSupportedLimits.prototype, name, function () { return this[kGpu][name]; });
  class GPUAdapterInfo {
    constructor(token, fields) {
      if (token !== kMake) illegal();
      this[kGpu] = fields;
    }
  }
  for (const name of ['vendor', 'architecture', 'device', 'description'])
    defineGetter(GPUAdapterInfo.prototype, name, function () { return this[kGpu][name]; });

  // ---- navigator.gpu and adapters ----

  class GPU {
    constructor(token) { if (token !== kMake) illegal(); }
    async requestAdapter(options) {
      options = dictionary(options, 'GPU', 'requestAdapter', 'GPURequestAdapterOptions');
      let power = '';
      if (options.powerPreference !== undefined)
        power = enumValue(options.powerPreference, ['low-power', 'high-performance'], 'GPU', 'requestAdapter', 'GPUPowerPreference');
      // The one adapter is the driver's first device; a CPU one is the fallback adapter too.
      const found = N.gpuAdapter(power);
      if (!found) return null;
      const [id, info, limits, features, fallback] = found;
      // No fallback adapter to force where the driver's device is a GPU.
      if (options.forceFallbackAdapter && !fallback) {
        N.gpuRelease(id);
        return null;
      }
      const adapter = Object.create(GPUAdapter.prototype);
      adapter[kGpu] = {
        id, consumed: false, fallback, info: new GPUAdapterInfo(kMake, info), limits: new GPUSupportedLimits(kMake, limits),
        features: new GPUSupportedFeatures(kMake, features),
      };
      released.register(adapter, id);
      return adapter;
    }
    getPreferredCanvasFormat() { return 'bgra8unorm'; }
    get wgslLanguageFeatures() { return wgslFeatures; }
  }
  const wgslFeatures = new WGSLLanguageFeatures(kMake, ['readonly_and_readwrite_storage_textures', 'packed_4x8_integer_dot_product',
    'unrestricted_pointer_parameters', 'pointer_composite_access']);

  class GPUAdapter {
    constructor(token) { if (token !== kMake) illegal(); }
    get features() { return this[kGpu].features; }
    get limits() { return this[kGpu].limits; }
    get info() { return this[kGpu].info; }
    get isFallbackAdapter() { return this[kGpu].fallback; }
    async requestAdapterInfo() { return this[kGpu].info; }
    async requestDevice(descriptor) {
      const inner = this[kGpu];
      descriptor = dictionary(descriptor, 'GPUAdapter', 'requestDevice', 'GPUDeviceDescriptor');
      const features = [];
      for (const name of descriptor.requiredFeatures ?? []) {
        const text = String(name);
        if (!inner.features.has(text))
          throw fail('GPUAdapter', 'requestDevice', `Unsupported feature: ${text}`);
        features.push(text);
      }
      const limits = {};
      const asked = descriptor.requiredLimits ?? {};
      for (const key of Object.keys(asked)) {
        if (asked[key] === undefined) continue;
        if (!kLimitNames.includes(key))
          throw domError('OperationError', `Failed to execute 'requestDevice' on 'GPUAdapter': The limit "${key}" is not recognized.`);
        const value = unsigned(asked[key]);
        const supported = inner.limits[key];
        const better = key.startsWith('min') ? value < supported : value > supported;
        if (better)
          throw domError('OperationError', `Failed to execute 'requestDevice' on 'GPUAdapter': Required limit (${value}) is better than the supported limit (${supported}) for ${key}.`);
        if (key.startsWith('min') && (value & (value - 1)) !== 0)
          throw domError('OperationError', `Failed to execute 'requestDevice' on 'GPUAdapter': ${key} (${value}) is not a power of two.`);
        limits[key] = value;
      }
      const label = descriptor.label === undefined ? '' : String(descriptor.label);
      const lostEarly = inner.consumed;
      inner.consumed = true;
      const device = Object.create(GPUDevice.prototype);
      let resolveLost;
      const lost = new Promise((resolve) => { resolveLost = resolve; });
      const deviceInner = {
        id: 0, adapter: this, label, lost: false, lost_promise: lost, resolveLost, scopes: [], buffers: new Set(),
        features: new GPUSupportedFeatures(kMake, features), limits: null, adapterInfo: inner.info,
      };
      device[kGpu] = deviceInner;
      // An adapter gives one device: a second request answers a device that is lost already.
      if (lostEarly) {
        deviceInner.limits = new GPUSupportedLimits(kMake, inner.limits[kGpu]);
        deviceInner.lost = true;
        resolveLost(new GPUDeviceLostInfo(kMake, 'unknown', 'The adapter was used already to make a device.'));
      } else {
        const [id, failure] = N.gpuDevice(inner.id, limits, label);
        if (failure) throw domError('OperationError', `Failed to execute 'requestDevice' on 'GPUAdapter': ${failure[1]}`);
        deviceInner.id = id;
        devicesGone.register(device, id, device);
        deviceInner.limits = new GPUSupportedLimits(kMake, N.gpuDeviceLimits(id));
      }
      deviceInner.queue = made(GPUQueue, device, deviceInner.id, '');
      return device;
    }
  }

  // ---- The device ----

  class GPUDevice extends EventTarget {
    constructor(token) { super(); if (token !== kMake) illegal(); }
    get label() { return this[kGpu].label; }
    set label(value) { this[kGpu].label = String(value); }
    get features() { return this[kGpu].features; }
    get limits() { return this[kGpu].limits; }
    get adapterInfo() { return this[kGpu].adapterInfo; }
    get queue() { return this[kGpu].queue; }
    get lost() { return this[kGpu].lost_promise; }
    // The scope's dispatch runs an `on<type>` property of a target after its listeners.
    get onuncapturederror() { return this[kGpu].onuncapturederror ?? null; }
    set onuncapturederror(value) { this[kGpu].onuncapturederror = handlerOrNull(value); }
    destroy() {
      const inner = this[kGpu];
      for (const buffer of inner.buffers) {
        const b = buffer.deref();
        if (b && b[kGpu].mapState !== 'unmapped') b.unmap();
      }
      loseDevice(this, 'destroyed', 'Device was destroyed.');
    }
    pushErrorScope(filter) {
      required('GPUDevice', 'pushErrorScope', 1, arguments.length);
      filter = enumValue(filter, kFilters, 'GPUDevice', 'pushErrorScope', 'GPUErrorFilter');
      const inner = this[kGpu];
      if (!inner.lost) inner.scopes.push({ filter, error: null });
    }
    async popErrorScope() {
      const inner = this[kGpu];
      if (inner.lost) return null;
      const scope = inner.scopes.pop();
      if (!scope) throw domError('OperationError', "Failed to execute 'popErrorScope' on 'GPUDevice': There are no error scopes on the stack.");
      return scope.error;
    }

    createBuffer(descriptor) {
      required('GPUDevice', 'createBuffer', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createBuffer', 'GPUBufferDescriptor');
      if (descriptor.size === undefined) throw fail('GPUDevice', 'createBuffer', "Failed to read the 'size' property from 'GPUBufferDescriptor': Required member is undefined.");
      if (descriptor.usage === undefined) throw fail('GPUDevice', 'createBuffer', "Failed to read the 'usage' property from 'GPUBufferDescriptor': Required member is undefined.");
      const size = unsigned(descriptor.size), usage = u32(descriptor.usage);
      const mappedAtCreation = Boolean(descriptor.mappedAtCreation);
      if (mappedAtCreation && size % 4 !== 0)
        throw new RangeError(`Failed to execute 'createBuffer' on 'GPUDevice': createBuffer failed, size (${size}) is not aligned to 4 when mappedAtCreation is true.`);
      const fields = { size, usage, mapState: 'unmapped', mapping: null, pending: null, destroyed: false };
      const buffer = create(this, GPUBuffer, descriptor.label, () => N.gpuBuffer(this[kGpu].id, { label: String(descriptor.label ?? ''), size, usage, mappedAtCreation }), fields);
      this[kGpu].buffers.add(new WeakRef(buffer));
      if (mappedAtCreation) {
        buffer[kGpu].mapState = 'mapped';
        buffer[kGpu].mapping = { mode: 2, offset: 0, size, data: new ArrayBuffer(size), ranges: [] };
      }
      return buffer;
    }
    createTexture(descriptor) {
      required('GPUDevice', 'createTexture', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createTexture', 'GPUTextureDescriptor');
      const size = extent(descriptor.size, 'GPUDevice', 'createTexture');
      const format = enumValue(descriptor.format, kTextureFormats, 'GPUDevice', 'createTexture', 'GPUTextureFormat');
      if (descriptor.usage === undefined) throw fail('GPUDevice', 'createTexture', "Failed to read the 'usage' property from 'GPUTextureDescriptor': Required member is undefined.");
      const dimension = descriptor.dimension === undefined ? '2d' : enumValue(descriptor.dimension, ['1d', '2d', '3d'], 'GPUDevice', 'createTexture', 'GPUTextureDimension');
      const viewFormats = Array.from(descriptor.viewFormats ?? [], (f) => enumValue(f, kTextureFormats, 'GPUDevice', 'createTexture', 'GPUTextureFormat'));
      const usage = u32(descriptor.usage);
      const record = {
        label: String(descriptor.label ?? ''), size, mipLevelCount: u32(descriptor.mipLevelCount, 1), sampleCount: u32(descriptor.sampleCount, 1),
        dimension, format, usage: usage | (descriptor[kInternalUsage] ?? 0), viewFormats,
      };
      return create(this, GPUTexture, descriptor.label, () => N.gpuTexture(this[kGpu].id, record), {
        width: size[0], height: size[1], depthOrArrayLayers: size[2], mipLevelCount: record.mipLevelCount,
        sampleCount: record.sampleCount, dimension, format, usage, destroyed: false,
      });
    }
    createSampler(descriptor) {
      descriptor = dictionary(descriptor, 'GPUDevice', 'createSampler', 'GPUSamplerDescriptor');
      const filtering = ['magFilter', 'minFilter', 'mipmapFilter'].some((k) => descriptor[k] === 'linear');
      const comparison = descriptor.compare !== undefined;
      if (descriptor.compare !== undefined)
        enumValue(descriptor.compare, kCompareFunctions, 'GPUDevice', 'createSampler', 'GPUCompareFunction');
      const lodMin = Number(descriptor.lodMinClamp ?? 0), lodMax = Number(descriptor.lodMaxClamp ?? 32);
      const anisotropy = u32(descriptor.maxAnisotropy, 1);
      const sampler = create(this, GPUSampler, descriptor.label, () => {
        if (lodMin < 0 || lodMax < lodMin) return [0, ['validation', `lodMinClamp (${lodMin}) is negative or above lodMaxClamp (${lodMax}).`]];
        if (anisotropy < 1) return [0, ['validation', 'maxAnisotropy must be at least 1.']];
        return N.gpuSampler(this[kGpu].id, { label: String(descriptor.label ?? ''), filtering, comparison });
      });
      return sampler;
    }
    createShaderModule(descriptor) {
      required('GPUDevice', 'createShaderModule', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createShaderModule', 'GPUShaderModuleDescriptor');
      if (descriptor.code === undefined) throw fail('GPUDevice', 'createShaderModule', "Failed to read the 'code' property from 'GPUShaderModuleDescriptor': Required member is undefined.");
      const inner = this[kGpu];
      const label = String(descriptor.label ?? '');
      let messages = [];
      const module = create(this, GPUShaderModule, descriptor.label, () => {
        const [id, failure, list] = N.gpuShaderModule(inner.id, String(descriptor.code), label);
        messages = list;
        return [id, failure];
      });
      module[kGpu].messages = messages.map(([type, message, lineNum, linePos, offset, length]) =>
        made(GPUCompilationMessage, null, 0, '', { type, message, lineNum, linePos, offset, length }));
      return module;
    }
    createBindGroupLayout(descriptor) {
      required('GPUDevice', 'createBindGroupLayout', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createBindGroupLayout', 'GPUBindGroupLayoutDescriptor');
      if (descriptor.entries === undefined) throw fail('GPUDevice', 'createBindGroupLayout', "Failed to read the 'entries' property from 'GPUBindGroupLayoutDescriptor': Required member is undefined.");
      const entries = Array.from(descriptor.entries, (entry) => ({
        binding: u32(entry.binding), visibility: u32(entry.visibility), buffer: entry.buffer, sampler: entry.sampler,
        texture: entry.texture, storageTexture: entry.storageTexture,
      }));
      return create(this, GPUBindGroupLayout, descriptor.label, () => N.gpuBindGroupLayout(this[kGpu].id, String(descriptor.label ?? ''), entries));
    }
    createPipelineLayout(descriptor) {
      required('GPUDevice', 'createPipelineLayout', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createPipelineLayout', 'GPUPipelineLayoutDescriptor');
      if (descriptor.bindGroupLayouts === undefined) throw fail('GPUDevice', 'createPipelineLayout', "Failed to read the 'bindGroupLayouts' property from 'GPUPipelineLayoutDescriptor': Required member is undefined.");
      const ids = Array.from(descriptor.bindGroupLayouts, (layout) => idOf(this, layout, GPUBindGroupLayout, 'GPUDevice', 'createPipelineLayout'));
      return create(this, GPUPipelineLayout, descriptor.label, () => (ids.includes(0) ? null : N.gpuPipelineLayout(this[kGpu].id, String(descriptor.label ?? ''), ids)));
    }
    createBindGroup(descriptor) {
      required('GPUDevice', 'createBindGroup', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUDevice', 'createBindGroup', 'GPUBindGroupDescriptor');
      const method = 'createBindGroup';
      const layout = idOf(this, descriptor.layout, GPUBindGroupLayout, 'GPUDevice', method);
      let invalid = !layout;
      // What a submission of the group's users checks: its buffers and its views' textures.
      const uses = new Set();
      const entries = Array.from(descriptor.entries ?? [], (entry) => {
        const resource = entry.resource;
        const out = { binding: u32(entry.binding) };
        if (resource instanceof GPUSampler) out.sampler = idOf(this, resource, GPUSampler, 'GPUDevice', method);
        else if (resource instanceof GPUTextureView) {
          out.view = idOf(this, resource, GPUTextureView, 'GPUDevice', method);
          if (resource[kGpu].texture) uses.add(resource[kGpu].texture);
        } else if (resource && typeof resource === 'object' && resource.buffer !== undefined) {
          out.buffer = idOf(this, resource.buffer, GPUBuffer, 'GPUDevice', method);
          uses.add(resource.buffer);
          out.offset = unsigned(resource.offset);
          if (resource.size !== undefined) out.size = unsigned(resource.size);
        } else throw fail('GPUDevice', method, "The provided value is not of type '(GPUBufferBinding or GPUSampler or GPUTextureView)'.");
        if (out.sampler === 0 || out.view === 0 || out.buffer === 0) invalid = true;
        return out;
      });
      return create(this, GPUBindGroup, descriptor.label, () => (invalid ? null : N.gpuBindGroup(this[kGpu].id, String(descriptor.label ?? ''), layout, entries)), { uses });
    }
    createComputePipeline(descriptor) {
      required('GPUDevice', 'createComputePipeline', 1, arguments.length);
      const record = pipelineRecord(this, descriptor, 'createComputePipeline', false);
      return create(this, GPUComputePipeline, record.label, () => (record.invalid ? null : N.gpuComputePipeline(this[kGpu].id, record)));
    }
    createRenderPipeline(descriptor) {
      required('GPUDevice', 'createRenderPipeline', 1, arguments.length);
      const record = pipelineRecord(this, descriptor, 'createRenderPipeline', true);
      return create(this, GPURenderPipeline, record.label, () => (record.invalid ? null : N.gpuRenderPipeline(this[kGpu].id, record)));
    }
    // The asynchronous forms reject with a GPUPipelineError where the others report an error.
    async createComputePipelineAsync(descriptor) {
      required('GPUDevice', 'createComputePipelineAsync', 1, arguments.length);
      return pipelineAsync(this, () => {
        const record = pipelineRecord(this, descriptor, 'createComputePipelineAsync', false, true);
        return [GPUComputePipeline, record.label, record.invalid ? null : N.gpuComputePipeline(this[kGpu].id, record)];
      });
    }
    async createRenderPipelineAsync(descriptor) {
      required('GPUDevice', 'createRenderPipelineAsync', 1, arguments.length);
      return pipelineAsync(this, () => {
        const record = pipelineRecord(this, descriptor, 'createRenderPipelineAsync', true, true);
        return [GPURenderPipeline, record.label, record.invalid ? null : N.gpuRenderPipeline(this[kGpu].id, record)];
      });
    }
    createCommandEncoder(descriptor) {
      descriptor = dictionary(descriptor, 'GPUDevice', 'createCommandEncoder', 'GPUCommandEncoderDescriptor');
      return made(GPUCommandEncoder, this, this[kGpu].lost ? 0 : -1, descriptor.label, { commands: [], state: 'open', uses: new Set(), error: null });
    }
    createRenderBundleEncoder() {
      throw domError('NotSupportedError', "Failed to execute 'createRenderBundleEncoder' on 'GPUDevice': Render bundles are not available.");
    }
    createQuerySet() {
      throw domError('NotSupportedError', "Failed to execute 'createQuerySet' on 'GPUDevice': Query sets are not available.");
    }
  }
  const kCompareFunctions = ['never', 'less', 'equal', 'less-equal', 'greater', 'not-equal', 'greater-equal', 'always'];
  const kInternalUsage = Symbol('internal usage');

  async function pipelineAsync(device, make) {
    const inner = device[kGpu];
    const scope = { filter: 'validation', error: null };
    const internal = { filter: 'internal', error: null };
    if (inner.lost) throw domError('OperationError', 'The device is lost.');
    inner.scopes.push(internal, scope);
    let Kind, label, answer;
    try {
      [Kind, label, answer] = make();
    } finally {
      inner.scopes.splice(inner.scopes.indexOf(internal), 2);
    }
    if (answer) report(device, answer[1]);
    await new Promise((resolve) => later(resolve));
    const error = scope.error || internal.error;
    if (error || !answer || answer[1]) {
      throw new GPUPipelineError(error ? error.message : 'The pipeline could not be made.', { reason: internal.error && !scope.error ? 'internal' : 'validation' });
    }
    return made(Kind, device, answer[0], label);
  }

  // The natives' record of a pipeline descriptor: modules and layouts as numbers ("auto" as 0).
  function pipelineRecord(device, descriptor, method, render, quiet) {
    descriptor = dictionary(descriptor, 'GPUDevice', method);
    const record = { label: String(descriptor.label ?? ''), invalid: false };
    if (descriptor.layout === undefined) throw fail('GPUDevice', method, "Failed to read the 'layout' property: Required member is undefined.");
    if (descriptor.layout === 'auto') record.layout = 0;
    else if ((record.layout = idOf(device, descriptor.layout, GPUPipelineLayout, 'GPUDevice', method)) === 0) record.invalid = true;
    const stage = (value, name) => {
      if (!value || typeof value !== 'object') throw fail('GPUDevice', method, `Failed to read the '${name}' property: Required member is undefined.`);
      const module = idOf(device, value.module, GPUShaderModule, 'GPUDevice', method);
      if (!module) record.invalid = true;
      return { module, entryPoint: value.entryPoint, constants: value.constants };
    };
    if (!render) {
      record.compute = stage(descriptor.compute, 'compute');
      return record;
    }
    record.vertex = stage(descriptor.vertex, 'vertex');
    record.vertex.buffers = Array.from(descriptor.vertex.buffers ?? [], (b) => (b == null ? null : {
      arrayStride: unsigned(b.arrayStride), stepMode: b.stepMode ?? 'vertex',
      attributes: Array.from(b.attributes ?? [], (a) => ({ format: String(a.format), offset: unsigned(a.offset), shaderLocation: u32(a.shaderLocation) })),
    }));
    if (descriptor.fragment !== undefined) {
      record.fragment = stage(descriptor.fragment, 'fragment');
      record.fragment.targets = Array.from(descriptor.fragment.targets ?? [], (t) => (t == null ? null : {
        format: enumValue(t.format, kTextureFormats, 'GPUDevice', method, 'GPUTextureFormat'), blend: t.blend, writeMask: u32(t.writeMask, 15),
      }));
    }
    record.primitive = descriptor.primitive ?? {};
    record.depthStencil = descriptor.depthStencil;
    record.multisample = descriptor.multisample ?? {};
    return record;
  }

  // ---- Buffers ----

  function rejectPending(buffer, name, message) {
    const inner = buffer[kGpu];
    const pending = inner.pending;
    inner.pending = null;
    inner.mapState = 'unmapped';
    if (pending) pending.reject(domError(name, message));
  }
  class GPUBuffer extends GPUObjectBase {
    constructor() { super(); illegal(); }
    get size() { return this[kGpu].size; }
    get usage() { return this[kGpu].usage; }
    get mapState() { return this[kGpu].mapState; }
    mapAsync(mode, offset, size) {
      required('GPUBuffer', 'mapAsync', 1, arguments.length);
      const inner = this[kGpu];
      const device = inner.device;
      mode = u32(mode);
      offset = unsigned(offset);
      size = size === undefined ? Math.max(0, inner.size - offset) : unsigned(size);
      const rejected = (message) => Promise.reject(domError('OperationError', `Failed to execute 'mapAsync' on 'GPUBuffer': ${message}`));
      if (device[kGpu].lost) return Promise.reject(domError('AbortError', "Failed to execute 'mapAsync' on 'GPUBuffer': The device is lost."));
      if (inner.mapState === 'pending') return rejected('A mapping of the buffer is pending already.');
      let problem = null;
      if (!inner.id) problem = `${describe(this)} is invalid.`;
      else if (inner.destroyed) problem = `${describe(this)} is destroyed.`;
      else if (inner.mapState === 'mapped') problem = `${describe(this)} is mapped already.`;
      else if (mode !== 1 && mode !== 2) problem = `The map mode (${mode}) is not exactly one of READ and WRITE.`;
      else if (mode === 1 && !(inner.usage & 1)) problem = `${describe(this)} was not created with the MAP_READ usage its mapping for reading needs.`;
      else if (mode === 2 && !(inner.usage & 2)) problem = `${describe(this)} was not created with the MAP_WRITE usage its mapping for writing needs.`;
      else if (offset % 8 !== 0) problem = `The offset (${offset}) is not a multiple of 8.`;
      else if (size % 4 !== 0) problem = `The size (${size}) is not a multiple of 4.`;
      else if (offset + size > inner.size) problem = `The mapped range (offset: ${offset}, size: ${size}) does not fit in ${describe(this)} of ${inner.size} bytes.`;
      if (problem) {
        validation(device, problem);
        return rejected(problem);
      }
      inner.mapState = 'pending';
      return new Promise((resolve, reject) => {
        const pending = { resolve, reject };
        inner.pending = pending;
        later(() => {
          if (inner.pending !== pending) return;
          inner.pending = null;
          const [data, failure] = N.gpuBufferRead(device[kGpu].id, inner.id, offset, size);
          if (failure) {
            inner.mapState = 'unmapped';
            report(device, failure);
            reject(domError('OperationError', `Failed to execute 'mapAsync' on 'GPUBuffer': ${failure[1]}`));
            return;
          }
          inner.mapState = 'mapped';
          inner.mapping = { mode, offset, size, data, ranges: [] };
          resolve(undefined);
        });
      });
    }
    getMappedRange(offset, size) {
      const inner = this[kGpu];
      const mapping = inner.mapping;
      const failRange = (message) => domError('OperationError', `Failed to execute 'getMappedRange' on 'GPUBuffer': ${message}`);
      if (inner.mapState !== 'mapped' || !mapping) throw failRange('The buffer is not mapped.');
      offset = unsigned(offset);
      size = size === undefined ? Math.max(0, mapping.offset + mapping.size - offset) : unsigned(size);
      if (offset % 8 !== 0) throw failRange(`The offset (${offset}) is not a multiple of 8.`);
      if (size % 4 !== 0) throw failRange(`The size (${size}) is not a multiple of 4.`);
      if (offset < mapping.offset || offset + size > mapping.offset + mapping.size)
        throw failRange(`The range (offset: ${offset}, size: ${size}) is not inside the mapped range (offset: ${mapping.offset}, size: ${mapping.size}).`);
      for (const range of mapping.ranges) {
        if (offset < range.offset + range.size && range.offset < offset + size)
          throw failRange(`The range (offset: ${offset}, size: ${size}) overlaps a range gotten before.`);
      }
      const start = offset - mapping.offset;
      const bytes = mapping.data.slice(start, start + size);
      mapping.ranges.push({ offset, size, bytes });
      return bytes;
    }
    unmap() {
      const inner = this[kGpu];
      if (inner.mapState === 'pending') return rejectPending(this, 'AbortError', "Failed to execute 'mapAsync' on 'GPUBuffer': The buffer was unmapped before the mapping resolved.");
      const mapping = inner.mapping;
      if (inner.mapState !== 'mapped' || !mapping) return;
      inner.mapping = null;
      inner.mapState = 'unmapped';
      const device = inner.device[kGpu];
      if (mapping.mode === 2) {
        const whole = new Uint8Array(mapping.data);
        for (const range of mapping.ranges) {
          if (range.bytes.byteLength === range.size) whole.set(new Uint8Array(range.bytes), range.offset - mapping.offset);
        }
        if (inner.id && !device.lost && !inner.destroyed && mapping.size) report(inner.device, N.gpuBufferWrite(device.id, inner.id, mapping.offset, whole));
      }
      for (const range of mapping.ranges) N.gpuDetach(range.bytes);
    }
    destroy() {
      const inner = this[kGpu];
      if (inner.mapState !== 'unmapped') this.unmap();
      if (inner.destroyed) return;
      inner.destroyed = true;
      const device = inner.device[kGpu];
      if (inner.id && !device.lost) N.gpuDestroyResource(device.id, inner.id);
    }
  }

  // ---- Textures, samplers, layouts, modules, pipelines ----

  class GPUTexture extends GPUObjectBase {
    constructor() { super(); illegal(); }
    get width() { return this[kGpu].width; }
    get height() { return this[kGpu].height; }
    get depthOrArrayLayers() { return this[kGpu].depthOrArrayLayers; }
    get mipLevelCount() { return this[kGpu].mipLevelCount; }
    get sampleCount() { return this[kGpu].sampleCount; }
    get dimension() { return this[kGpu].dimension; }
    get format() { return this[kGpu].format; }
    get usage() { return this[kGpu].usage; }
    createView(descriptor) {
      descriptor = dictionary(descriptor, 'GPUTexture', 'createView', 'GPUTextureViewDescriptor');
      const inner = this[kGpu];
      const device = inner.device;
      const record = { label: String(descriptor.label ?? '') };
      if (descriptor.format !== undefined) record.format = enumValue(descriptor.format, kTextureFormats, 'GPUTexture', 'createView', 'GPUTextureFormat');
      if (descriptor.dimension !== undefined)
        record.dimension = enumValue(descriptor.dimension, ['1d', '2d', '2d-array', 'cube', 'cube-array', '3d'], 'GPUTexture', 'createView', 'GPUTextureViewDimension');
      if (descriptor.aspect !== undefined) record.aspect = enumValue(descriptor.aspect, ['all', 'stencil-only', 'depth-only'], 'GPUTexture', 'createView', 'GPUTextureAspect');
      for (const key of ['baseMipLevel', 'mipLevelCount', 'baseArrayLayer', 'arrayLayerCount'])
        if (descriptor[key] !== undefined) record[key] = u32(descriptor[key]);
      return create(device, GPUTextureView, descriptor.label, () => {
        if (!inner.id) return [0, ['validation', `${describe(this)} is invalid.`]];
        if (inner.destroyed) return [0, ['validation', `${describe(this)} is destroyed.`]];
        return N.gpuTextureView(device[kGpu].id, inner.id, record);
      }, { texture: this });
    }
    destroy() {
      const inner = this[kGpu];
      if (inner.destroyed) return;
      inner.destroyed = true;
      const device = inner.device[kGpu];
      if (inner.id && !device.lost) N.gpuDestroyResource(device.id, inner.id);
    }
  }
  class GPUTextureView extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUSampler extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUBindGroupLayout extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUPipelineLayout extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUBindGroup extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUCommandBuffer extends GPUObjectBase { constructor() { super(); illegal(); } }
  class GPUCompilationMessage {
    constructor() { illegal(); }
  }
  for (const name of ['message', 'type', 'lineNum', 'linePos', 'offset', 'length'])
    defineGetter(GPUCompilationMessage.prototype, name, function () { return this[kGpu][name]; });
  class GPUCompilationInfo {
    constructor() { illegal(); }
    get messages() { return this[kGpu].messages; }
  }
  class GPUShaderModule extends GPUObjectBase {
    constructor() { super(); illegal(); }
    async getCompilationInfo() {
      const info = Object.create(GPUCompilationInfo.prototype);
      info[kGpu] = { messages: Object.freeze([...(this[kGpu].messages || [])]) };
      return info;
    }
  }
  function groupLayout(pipeline, index) {
    const inner = pipeline[kGpu];
    const device = inner.device;
    index = u32(index);
    return create(device, GPUBindGroupLayout, '', () => {
      if (!inner.id) return [0, ['validation', `${describe(pipeline)} is invalid.`]];
      return N.gpuPipelineGroupLayout(device[kGpu].id, inner.id, index);
    });
  }
  class GPUComputePipeline extends GPUObjectBase {
    constructor() { super(); illegal(); }
    getBindGroupLayout(index) { required('GPUComputePipeline', 'getBindGroupLayout', 1, arguments.length); return groupLayout(this, index); }
  }
  class GPURenderPipeline extends GPUObjectBase {
    constructor() { super(); illegal(); }
    getBindGroupLayout(index) { required('GPURenderPipeline', 'getBindGroupLayout', 1, arguments.length); return groupLayout(this, index); }
  }

  // ---- Command encoders and passes ----

  // The number of `object` inside an encoder's commands; an unusable one makes the encoder's error.
  function encoderUse(encoder, object, Kind, type, method) {
    if (!(object instanceof Kind)) throw fail(type, method, `The provided value is not of type '${Kind.name}'.`);
    const inner = encoder[kGpu];
    const own = object[kGpu];
    if (own.device !== inner.device) inner.error ??= `${describe(object)} is associated with another device.`;
    else if (!own.id) inner.error ??= `${describe(object)} is invalid.`;
    if (object instanceof GPUBuffer) inner.uses.add(object);
    else if (object instanceof GPUTexture) inner.uses.add(object);
    else if (object instanceof GPUTextureView) inner.uses.add(own.texture);
    else if (object instanceof GPUBindGroup) for (const used of own.uses || []) inner.uses.add(used);
    return own.id;
  }
  function openEncoder(encoder, method) {
    const inner = encoder[kGpu];
    if (inner.state === 'ended') {
      validation(inner.device, `Failed to execute '${method}': ${describe(encoder)} is finished already.`);
      return false;
    }
    if (inner.state === 'locked') {
      inner.error ??= `${describe(encoder)} is locked while a pass is open.`;
      return false;
    }
    return true;
  }
  const bufferCopy = (encoder, value, method) => ({
    buffer: encoderUse(encoder, value.buffer, GPUBuffer, 'GPUCommandEncoder', method), offset: unsigned(value.offset),
    bytesPerRow: value.bytesPerRow === undefined ? undefined : u32(value.bytesPerRow),
    rowsPerImage: value.rowsPerImage === undefined ? undefined : u32(value.rowsPerImage),
  });
  const textureCopy = (encoder, value, method) => ({
    texture: encoderUse(encoder, value.texture, GPUTexture, 'GPUCommandEncoder', method), mipLevel: u32(value.mipLevel),
    origin: origin(value.origin), aspect: value.aspect ?? 'all',
  });

  class GPUCommandEncoder extends GPUObjectBase {
    constructor() { super(); illegal(); }
    beginComputePass(descriptor) {
      descriptor = dictionary(descriptor, 'GPUCommandEncoder', 'beginComputePass', 'GPUComputePassDescriptor');
      const open = openEncoder(this, 'beginComputePass');
      const pass = made(GPUComputePassEncoder, this[kGpu].device, 0, descriptor.label, { encoder: this, commands: [], ended: !open });
      if (open) this[kGpu].state = 'locked';
      return pass;
    }
    beginRenderPass(descriptor) {
      required('GPUCommandEncoder', 'beginRenderPass', 1, arguments.length);
      descriptor = dictionary(descriptor, 'GPUCommandEncoder', 'beginRenderPass', 'GPURenderPassDescriptor');
      const method = 'beginRenderPass';
      if (descriptor.colorAttachments === undefined) throw fail('GPUCommandEncoder', method, "Failed to read the 'colorAttachments' property from 'GPURenderPassDescriptor': Required member is undefined.");
      const record = { label: String(descriptor.label ?? '') };
      record.colorAttachments = Array.from(descriptor.colorAttachments, (a) => {
        if (a == null) return null;
        const out = {
          view: encoderUse(this, a.view, GPUTextureView, 'GPUCommandEncoder', method),
          loadOp: enumValue(a.loadOp, ['load', 'clear'], 'GPUCommandEncoder', method, 'GPULoadOp'),
          storeOp: enumValue(a.storeOp, ['store', 'discard'], 'GPUCommandEncoder', method, 'GPUStoreOp'),
          clearValue: color(a.clearValue),
        };
        if (a.resolveTarget !== undefined) out.resolveTarget = encoderUse(this, a.resolveTarget, GPUTextureView, 'GPUCommandEncoder', method);
        if (a.depthSlice !== undefined) out.depthSlice = u32(a.depthSlice);
        return out;
      });
      const ds = descriptor.depthStencilAttachment;
      if (ds != null) {
        record.depthStencilAttachment = {
          view: encoderUse(this, ds.view, GPUTextureView, 'GPUCommandEncoder', method),
          depthLoadOp: ds.depthLoadOp, depthStoreOp: ds.depthStoreOp, depthClearValue: ds.depthClearValue,
          depthReadOnly: Boolean(ds.depthReadOnly), stencilLoadOp: ds.stencilLoadOp, stencilStoreOp: ds.stencilStoreOp,
          stencilClearValue: u32(ds.stencilClearValue), stencilReadOnly: Boolean(ds.stencilReadOnly),
        };
      }
      const open = openEncoder(this, method);
      const pass = made(GPURenderPassEncoder, this[kGpu].device, 0, descriptor.label, { encoder: this, record, commands: [], ended: !open });
      if (open) this[kGpu].state = 'locked';
      return pass;
    }
    copyBufferToBuffer(source, sourceOffset, destination, destinationOffset, size) {
      required('GPUCommandEncoder', 'copyBufferToBuffer', 4, arguments.length);
      const method = 'copyBufferToBuffer';
      const src = encoderUse(this, source, GPUBuffer, 'GPUCommandEncoder', method);
      const dst = encoderUse(this, destination, GPUBuffer, 'GPUCommandEncoder', method);
      sourceOffset = unsigned(sourceOffset);
      destinationOffset = unsigned(destinationOffset);
      size = size === undefined ? Math.max(0, source[kGpu].size - sourceOffset) : unsigned(size);
      if (openEncoder(this, method)) this[kGpu].commands.push(['copyB2B', src, sourceOffset, dst, destinationOffset, size]);
    }
    copyBufferToTexture(source, destination, copySize) {
      required('GPUCommandEncoder', 'copyBufferToTexture', 3, arguments.length);
      const command = ['copyB2T', bufferCopy(this, source, 'copyBufferToTexture'), textureCopy(this, destination, 'copyBufferToTexture'),
        extent(copySize, 'GPUCommandEncoder', 'copyBufferToTexture')];
      if (openEncoder(this, 'copyBufferToTexture')) this[kGpu].commands.push(command);
    }
    copyTextureToBuffer(source, destination, copySize) {
      required('GPUCommandEncoder', 'copyTextureToBuffer', 3, arguments.length);
      const command = ['copyT2B', textureCopy(this, source, 'copyTextureToBuffer'), bufferCopy(this, destination, 'copyTextureToBuffer'),
        extent(copySize, 'GPUCommandEncoder', 'copyTextureToBuffer')];
      if (openEncoder(this, 'copyTextureToBuffer')) this[kGpu].commands.push(command);
    }
    copyTextureToTexture(source, destination, copySize) {
      required('GPUCommandEncoder', 'copyTextureToTexture', 3, arguments.length);
      const command = ['copyT2T', textureCopy(this, source, 'copyTextureToTexture'), textureCopy(this, destination, 'copyTextureToTexture'),
        extent(copySize, 'GPUCommandEncoder', 'copyTextureToTexture')];
      if (openEncoder(this, 'copyTextureToTexture')) this[kGpu].commands.push(command);
    }
    clearBuffer(buffer, offset, size) {
      required('GPUCommandEncoder', 'clearBuffer', 1, arguments.length);
      const id = encoderUse(this, buffer, GPUBuffer, 'GPUCommandEncoder', 'clearBuffer');
      const command = ['clearBuffer', id, unsigned(offset), size === undefined ? undefined : unsigned(size)];
      if (openEncoder(this, 'clearBuffer')) this[kGpu].commands.push(command);
    }
    pushDebugGroup(label) { if (openEncoder(this, 'pushDebugGroup')) this[kGpu].commands.push(['pushDebug', String(label)]); }
    popDebugGroup() { if (openEncoder(this, 'popDebugGroup')) this[kGpu].commands.push(['popDebug']); }
    insertDebugMarker(label) { openEncoder(this, 'insertDebugMarker'); }
    finish(descriptor) {
      descriptor = dictionary(descriptor, 'GPUCommandEncoder', 'finish', 'GPUCommandBufferDescriptor');
      const inner = this[kGpu];
      const device = inner.device;
      const label = descriptor.label;
      const state = inner.state;
      inner.state = 'ended';
      const fields = { uses: inner.uses, submitted: false };
      if (device[kGpu].lost) return made(GPUCommandBuffer, device, 0, label, fields);
      let problem = null;
      if (state === 'ended') problem = `${describe(this)} is finished already.`;
      else if (state === 'locked') problem = `${describe(this)} is locked: a pass it began is not ended.`;
      else if (inner.error) problem = inner.error;
      if (problem) {
        validation(device, `${problem}\n - While finishing ${describe(this)}.`);
        return made(GPUCommandBuffer, device, 0, label, fields);
      }
      const commands = inner.commands;
      inner.commands = [];
      return create(device, GPUCommandBuffer, label, () => N.gpuEncode(device[kGpu].id, labelOf(this), commands), fields);
    }
  }

  // What compute and render passes share: the pipeline, bind groups and end().
  function passCommand(pass, method, command) {
    const inner = pass[kGpu];
    if (inner.ended) {
      inner.encoder[kGpu].error ??= `Failed to execute '${method}': ${describe(pass)} is ended already.`;
      return;
    }
    inner.commands.push(command);
  }
  function endPass(pass, kind) {
    const inner = pass[kGpu];
    const encoder = inner.encoder[kGpu];
    if (inner.ended) {
      validation(inner.device, `${describe(pass)} is ended already.`);
      return;
    }
    inner.ended = true;
    encoder.state = 'open';
    encoder.commands.push(kind === 'compute' ? ['compute', labelOf(pass), inner.commands] : ['render', inner.record, inner.commands]);
  }
  function bindGroupCommand(pass, Kind, index, group, offsets, start, length) {
    const type = Kind.name;
    index = u32(index);
    let list = [];
    if (offsets !== undefined && offsets !== null) {
      list = Array.from(offsets, (n) => u32(n));
      if (start !== undefined) list = list.slice(u32(start), u32(start) + u32(length));
    }
    const id = group === null ? null : encoderUse(pass[kGpu].encoder, group, GPUBindGroup, type, 'setBindGroup');
    passCommand(pass, 'setBindGroup', ['group', index, id, list]);
  }
  class GPUComputePassEncoder extends GPUObjectBase {
    constructor() { super(); illegal(); }
    setPipeline(pipeline) {
      required('GPUComputePassEncoder', 'setPipeline', 1, arguments.length);
      passCommand(this, 'setPipeline', ['pipeline', encoderUse(this[kGpu].encoder, pipeline, GPUComputePipeline, 'GPUComputePassEncoder', 'setPipeline')]);
    }
    setBindGroup(index, group, offsets, start, length) { bindGroupCommand(this, GPUComputePassEncoder, index, group, offsets, start, length); }
    dispatchWorkgroups(x, y, z) {
      required('GPUComputePassEncoder', 'dispatchWorkgroups', 1, arguments.length);
      passCommand(this, 'dispatchWorkgroups', ['dispatch', u32(x), u32(y, 1), u32(z, 1)]);
    }
    dispatchWorkgroupsIndirect() {
      throw domError('NotSupportedError', "Failed to execute 'dispatchWorkgroupsIndirect' on 'GPUComputePassEncoder': Indirect dispatches are not available.");
    }
    pushDebugGroup() {}
    popDebugGroup() {}
    insertDebugMarker() {}
    end() { endPass(this, 'compute'); }
  }
  class GPURenderPassEncoder extends GPUObjectBase {
    constructor() { super(); illegal(); }
    setPipeline(pipeline) {
      required('GPURenderPassEncoder', 'setPipeline', 1, arguments.length);
      passCommand(this, 'setPipeline', ['pipeline', encoderUse(this[kGpu].encoder, pipeline, GPURenderPipeline, 'GPURenderPassEncoder', 'setPipeline')]);
    }
    setBindGroup(index, group, offsets, start, length) { bindGroupCommand(this, GPURenderPassEncoder, index, group, offsets, start, length); }
    setVertexBuffer(slot, buffer, offset, size) {
      required('GPURenderPassEncoder', 'setVertexBuffer', 2, arguments.length);
      const id = buffer === null ? null : encoderUse(this[kGpu].encoder, buffer, GPUBuffer, 'GPURenderPassEncoder', 'setVertexBuffer');
      passCommand(this, 'setVertexBuffer', ['vertex', u32(slot), id, unsigned(offset), size === undefined ? undefined : unsigned(size)]);
    }
    setIndexBuffer(buffer, format, offset, size) {
      required('GPURenderPassEncoder', 'setIndexBuffer', 2, arguments.length);
      const id = encoderUse(this[kGpu].encoder, buffer, GPUBuffer, 'GPURenderPassEncoder', 'setIndexBuffer');
      format = enumValue(format, ['uint16', 'uint32'], 'GPURenderPassEncoder', 'setIndexBuffer', 'GPUIndexFormat');
      passCommand(this, 'setIndexBuffer', ['index', id, format, unsigned(offset), size === undefined ? undefined : unsigned(size)]);
    }
    draw(vertexCount, instanceCount, firstVertex, firstInstance) {
      required('GPURenderPassEncoder', 'draw', 1, arguments.length);
      passCommand(this, 'draw', ['draw', u32(vertexCount), u32(instanceCount, 1), u32(firstVertex), u32(firstInstance)]);
    }
    drawIndexed(indexCount, instanceCount, firstIndex, baseVertex, firstInstance) {
      required('GPURenderPassEncoder', 'drawIndexed', 1, arguments.length);
      passCommand(this, 'drawIndexed', ['drawIndexed', u32(indexCount), u32(instanceCount, 1), u32(firstIndex), toInteger(baseVertex) | 0, u32(firstInstance)]);
    }
    drawIndirect(buffer, offset) {
      const id = encoderUse(this[kGpu].encoder, buffer, GPUBuffer, 'GPURenderPassEncoder', 'drawIndirect');
      passCommand(this, 'drawIndirect', ['drawIndirect', id, unsigned(offset)]);
    }
    drawIndexedIndirect(buffer, offset) {
      const id = encoderUse(this[kGpu].encoder, buffer, GPUBuffer, 'GPURenderPassEncoder', 'drawIndexedIndirect');
      passCommand(this, 'drawIndexedIndirect', ['drawIndexedIndirect', id, unsigned(offset)]);
    }
    setViewport(x, y, width, height, minDepth, maxDepth) {
      required('GPURenderPassEncoder', 'setViewport', 6, arguments.length);
      passCommand(this, 'setViewport', ['viewport', ...[x, y, width, height, minDepth, maxDepth].map(Number)]);
    }
    setScissorRect(x, y, width, height) {
      required('GPURenderPassEncoder', 'setScissorRect', 4, arguments.length);
      passCommand(this, 'setScissorRect', ['scissor', u32(x), u32(y), u32(width), u32(height)]);
    }
    setBlendConstant(value) { passCommand(this, 'setBlendConstant', ['blend', ...color(value)]); }
    setStencilReference(reference) { passCommand(this, 'setStencilReference', ['stencil', u32(reference)]); }
    pushDebugGroup(label) { passCommand(this, 'pushDebugGroup', ['pushDebug', String(label)]); }
    popDebugGroup() { passCommand(this, 'popDebugGroup', ['popDebug']); }
    insertDebugMarker() {}
    executeBundles() {
      throw domError('NotSupportedError', "Failed to execute 'executeBundles' on 'GPURenderPassEncoder': Render bundles are not available.");
    }
    end() { endPass(this, 'render'); }
  }

  // ---- The queue ----

  const byteView = (data, dataOffset, size, type, method) => {
    if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && data instanceof SharedArrayBuffer)) {
      return { bytes: new Uint8Array(data), unit: 1 };
    }
    if (ArrayBuffer.isView(data)) {
      const unit = data.BYTES_PER_ELEMENT || 1;
      return { bytes: new Uint8Array(data.buffer, data.byteOffset, data.byteLength), unit };
    }
    throw fail(type, method, "The provided value is not of type '(ArrayBuffer or ArrayBufferView)'.");
  };
  class GPUQueue extends GPUObjectBase {
    constructor() { super(); illegal(); }
    submit(commandBuffers) {
      required('GPUQueue', 'submit', 1, arguments.length);
      const device = this[kGpu].device;
      const list = Array.from(commandBuffers, (b) => {
        if (!(b instanceof GPUCommandBuffer)) throw fail('GPUQueue', 'submit', "The provided value is not of type 'GPUCommandBuffer'.");
        return b;
      });
      if (device[kGpu].lost) return;
      let problem = null;
      for (const buffer of list) {
        const inner = buffer[kGpu];
        if (inner.device !== device) problem ??= `${describe(buffer)} is associated with another device.`;
        else if (!inner.id) problem ??= `${describe(buffer)} is invalid.`;
        else if (inner.submitted) problem ??= `${describe(buffer)} was submitted already.`;
        for (const used of inner.uses) {
          const own = used[kGpu];
          if (own.destroyed) problem ??= `${describe(used)} used in submit while destroyed.`;
          else if (used instanceof GPUBuffer && own.mapState !== 'unmapped') problem ??= `${describe(used)} used in submit while mapped.`;
        }
      }
      for (const buffer of list) buffer[kGpu].submitted = true;
      if (problem) {
        validation(device, `${problem}\n - While calling [Queue].Submit().`);
        return;
      }
      if (list.length) report(device, N.gpuSubmit(device[kGpu].id, list.map((b) => b[kGpu].id)));
    }
    writeBuffer(buffer, bufferOffset, data, dataOffset, size) {
      required('GPUQueue', 'writeBuffer', 3, arguments.length);
      const device = this[kGpu].device;
      if (!(buffer instanceof GPUBuffer)) throw fail('GPUQueue', 'writeBuffer', "parameter 1 is not of type 'GPUBuffer'.");
      const { bytes, unit } = byteView(data, dataOffset, size, 'GPUQueue', 'writeBuffer');
      bufferOffset = unsigned(bufferOffset);
      const start = unsigned(dataOffset) * unit;
      if (start > bytes.byteLength) throw domError('OperationError', "Failed to execute 'writeBuffer' on 'GPUQueue': The data offset is beyond the data's size.");
      const length = size === undefined ? bytes.byteLength - start : unsigned(size) * unit;
      if (start + length > bytes.byteLength) throw domError('OperationError', "Failed to execute 'writeBuffer' on 'GPUQueue': The data range is beyond the data's size.");
      if (device[kGpu].lost) return;
      const inner = buffer[kGpu];
      let problem = null;
      if (inner.device !== device) problem = `${describe(buffer)} is associated with another device.`;
      else if (!inner.id) problem = `${describe(buffer)} is invalid.`;
      else if (inner.destroyed) problem = `${describe(buffer)} used in writeBuffer while destroyed.`;
      else if (inner.mapState !== 'unmapped') problem = `${describe(buffer)} used in writeBuffer while mapped.`;
      else if (!(inner.usage & BufferUsage.COPY_DST)) problem = `${describe(buffer)} was not created with the COPY_DST usage writeBuffer needs.`;
      else if (bufferOffset % 4 !== 0 || length % 4 !== 0) problem = `The buffer offset (${bufferOffset}) and the size (${length}) must be multiples of 4.`;
      if (problem) return void validation(device, `${problem}\n - While calling [Queue].WriteBuffer().`);
      report(device, N.gpuBufferWrite(device[kGpu].id, inner.id, bufferOffset, bytes.subarray(start, start + length)));
    }
    writeTexture(destination, data, dataLayout, size) {
      required('GPUQueue', 'writeTexture', 4, arguments.length);
      const device = this[kGpu].device;
      const texture = destination?.texture;
      if (!(texture instanceof GPUTexture)) throw fail('GPUQueue', 'writeTexture', "Failed to read the 'texture' property from 'GPUTexelCopyTextureInfo'.");
      const { bytes } = byteView(data, 0, undefined, 'GPUQueue', 'writeTexture');
      dataLayout = dictionary(dataLayout, 'GPUQueue', 'writeTexture', 'GPUTexelCopyBufferLayout');
      const layout = { offset: unsigned(dataLayout.offset) };
      if (dataLayout.bytesPerRow !== undefined) layout.bytesPerRow = u32(dataLayout.bytesPerRow);
      if (dataLayout.rowsPerImage !== undefined) layout.rowsPerImage = u32(dataLayout.rowsPerImage);
      const copySize = extent(size, 'GPUQueue', 'writeTexture');
      if (device[kGpu].lost) return;
      const inner = texture[kGpu];
      let problem = null;
      if (inner.device !== device) problem = `${describe(texture)} is associated with another device.`;
      else if (!inner.id) problem = `${describe(texture)} is invalid.`;
      else if (inner.destroyed) problem = `${describe(texture)} used in writeTexture while destroyed.`;
      if (problem) return void validation(device, `${problem}\n - While calling [Queue].WriteTexture().`);
      const target = { texture: inner.id, mipLevel: u32(destination.mipLevel), origin: origin(destination.origin), aspect: destination.aspect ?? 'all' };
      report(device, N.gpuWriteTexture(device[kGpu].id, target, bytes, layout, copySize));
    }
    onSubmittedWorkDone() {
      const device = this[kGpu].device;
      return new Promise((resolve) => later(() => {
        if (!device[kGpu].lost) report(device, N.gpuWaitIdle(device[kGpu].id));
        resolve(undefined);
      }));
    }
  }

  // ---- A canvas's "webgpu" context ----

  // The canvas's pixels as the current texture has them (what a read of the canvas sees).
  function readFrame(context) {
    const inner = context[kGpu];
    const texture = inner.current;
    if (!texture || !inner.config) return undefined;
    const device = inner.config.device;
    const own = texture[kGpu];
    if (device[kGpu].lost || !own.id || own.destroyed) return undefined;
    // A canvas resized since: the texture's frame is not its size (the next getCurrentTexture() is).
    if (own.width !== inner.surface.width || own.height !== inner.surface.height) return undefined;
    const mode = inner.config.alphaMode === 'opaque' ? 1 : 0;
    return N.gpuCanvasPixels(device[kGpu].id, own.id, mode) || undefined;
  }
  // At the end of the task that got the current texture, its frame becomes the canvas's bitmap and
  // the next getCurrentTexture() answers a new texture.
  function presentFrame(context) {
    const inner = context[kGpu];
    inner.presentQueued = false;
    const texture = inner.current;
    if (!texture) return;
    inner.surface.pixels = readFrame(context);
    inner.surface.frameSource = null;
    inner.current = null;
    texture.destroy();
    inner.onPresent(inner.surface);
  }
  class GPUCanvasContext {
    constructor(token, owner, surface, onPresent) {
      if (token !== kMake) illegal();
      this[kGpu] = { owner, surface, config: null, current: null, presentQueued: false, onPresent };
    }
    get canvas() { return this[kGpu].owner; }
    configure(configuration) {
      required('GPUCanvasContext', 'configure', 1, arguments.length);
      configuration = dictionary(configuration, 'GPUCanvasContext', 'configure', 'GPUCanvasConfiguration');
      const device = configuration.device;
      if (!(device instanceof GPUDevice)) throw fail('GPUCanvasContext', 'configure', "Failed to read the 'device' property from 'GPUCanvasConfiguration': Required member is undefined or not a GPUDevice.");
      const format = enumValue(configuration.format, kTextureFormats, 'GPUCanvasContext', 'configure', 'GPUTextureFormat');
      const viewFormats = Array.from(configuration.viewFormats ?? [], (f) => enumValue(f, kTextureFormats, 'GPUCanvasContext', 'configure', 'GPUTextureFormat'));
      const alphaMode = configuration.alphaMode === undefined ? 'opaque'
        : enumValue(configuration.alphaMode, ['opaque', 'premultiplied'], 'GPUCanvasContext', 'configure', 'GPUCanvasAlphaMode');
      const colorSpace = configuration.colorSpace === undefined ? 'srgb'
        : enumValue(configuration.colorSpace, ['srgb', 'display-p3'], 'GPUCanvasContext', 'configure', 'PredefinedColorSpace');
      const usage = u32(configuration.usage, TextureUsage.RENDER_ATTACHMENT);
      if (!kCanvasFormats.includes(format))
        throw fail('GPUCanvasContext', 'configure', `Unsupported canvas texture format '${format}'.`);
      const inner = this[kGpu];
      this.unconfigure();
      inner.config = { device, format, usage, viewFormats, colorSpace, alphaMode, toneMapping: { mode: 'standard' } };
      // The device checks what its textures would be.
      const probe = device.createTexture({ size: [1, 1], format, usage, viewFormats, label: 'canvas configuration' });
      probe.destroy();
      inner.surface.frameSource = () => readFrame(this);
    }
    unconfigure() {
      const inner = this[kGpu];
      if (inner.current) inner.current.destroy();
      inner.current = null;
      inner.config = null;
      inner.surface.frameSource = null;
    }
    getConfiguration() {
      const config = this[kGpu].config;
      return config ? { ...config, viewFormats: [...config.viewFormats] } : null;
    }
    getCurrentTexture() {
      const inner = this[kGpu];
      if (!inner.config) throw domError('InvalidStateError', "Failed to execute 'getCurrentTexture' on 'GPUCanvasContext': context is not configured.");
      const { surface } = inner;
      if (inner.current && (inner.current.width !== surface.width || inner.current.height !== surface.height)) {
        inner.current.destroy();
        inner.current = null;
      }
      if (!inner.current) {
        const { device, format, usage, viewFormats } = inner.config;
        inner.current = device.createTexture({
          size: [Math.max(1, surface.width), Math.max(1, surface.height)], format, usage, viewFormats,
          label: 'canvas texture', [kInternalUsage]: TextureUsage.COPY_SRC,
        });
        inner.surface.frameSource = () => readFrame(this);
      }
      if (!inner.presentQueued) {
        inner.presentQueued = true;
        later(() => presentFrame(this));
      }
      return inner.current;
    }
  }

  for (const Kind of [GPU, GPUAdapter, GPUAdapterInfo, GPUDevice, GPUSupportedFeatures, WGSLLanguageFeatures, GPUSupportedLimits,
    GPUBuffer, GPUTexture, GPUTextureView, GPUSampler, GPUBindGroupLayout, GPUPipelineLayout, GPUBindGroup, GPUShaderModule,
    GPUCompilationInfo, GPUCompilationMessage, GPUComputePipeline, GPURenderPipeline, GPUCommandEncoder, GPUCommandBuffer,
    GPUComputePassEncoder, GPURenderPassEncoder, GPUQueue, GPUCanvasContext, GPUDeviceLostInfo, GPUError, GPUValidationError,
    GPUOutOfMemoryError, GPUInternalError, GPUPipelineError, GPUUncapturedErrorEvent]) {
    Object.defineProperty(Kind.prototype, Symbol.toStringTag, { value: Kind.name, configurable: true });
  }

  const gpu = new GPU(kMake);
  return {
    gpu,
    canvasContext: (owner, surface, onPresent) => new GPUCanvasContext(kMake, owner, surface, onPresent),
    isCanvasContext: (value) => value instanceof GPUCanvasContext,
    gpuGlobals: {
      GPU, GPUAdapter, GPUAdapterInfo, GPUDevice, GPUSupportedFeatures, WGSLLanguageFeatures, GPUSupportedLimits, GPUBuffer,
      GPUTexture, GPUTextureView, GPUSampler, GPUBindGroupLayout, GPUPipelineLayout, GPUBindGroup, GPUShaderModule,
      GPUCompilationInfo, GPUCompilationMessage, GPUComputePipeline, GPURenderPipeline, GPUCommandEncoder, GPUCommandBuffer,
      GPUComputePassEncoder, GPURenderPassEncoder, GPUQueue, GPUCanvasContext, GPUDeviceLostInfo, GPUError, GPUValidationError,
      GPUOutOfMemoryError, GPUInternalError, GPUPipelineError, GPUUncapturedErrorEvent,
      GPUBufferUsage: constants('GPUBufferUsage', BufferUsage),
      GPUTextureUsage: constants('GPUTextureUsage', TextureUsage),
      GPUMapMode: constants('GPUMapMode', { READ: 1, WRITE: 2 }),
      GPUShaderStage: constants('GPUShaderStage', { VERTEX: 1, FRAGMENT: 2, COMPUTE: 4 }),
      GPUColorWrite: constants('GPUColorWrite', { RED: 1, GREEN: 2, BLUE: 4, ALPHA: 8, ALL: 15 }),
    },
  };
});

const kGpuGlobalNames = [
  'GPU', 'GPUAdapter', 'GPUAdapterInfo', 'GPUDevice', 'GPUSupportedFeatures', 'WGSLLanguageFeatures', 'GPUSupportedLimits',
  'GPUBuffer', 'GPUTexture', 'GPUTextureView', 'GPUSampler', 'GPUBindGroupLayout', 'GPUPipelineLayout', 'GPUBindGroup',
  'GPUShaderModule', 'GPUCompilationInfo', 'GPUCompilationMessage', 'GPUComputePipeline', 'GPURenderPipeline',
  'GPUCommandEncoder', 'GPUCommandBuffer', 'GPUComputePassEncoder', 'GPURenderPassEncoder', 'GPUQueue', 'GPUCanvasContext',
  'GPUDeviceLostInfo', 'GPUError', 'GPUValidationError', 'GPUOutOfMemoryError', 'GPUInternalError', 'GPUPipelineError',
  'GPUUncapturedErrorEvent', 'GPUBufferUsage', 'GPUTextureUsage', 'GPUMapMode', 'GPUShaderStage', 'GPUColorWrite',
];
// navigator.gpu and the GPU classes, which secure contexts alone have (a page's or a worker's).
function installGpu(NavigatorClass) {
  if (!N.secureContext()) return;
  defineGetter(NavigatorClass.prototype, 'gpu', () => gpuPart().gpu);
  defineGlobals(global, lazyGlobals(gpuPart, 'gpuGlobals', kGpuGlobalNames));
}
// A canvas's "webgpu" context (null in a world that is not a secure context).
function gpuCanvasContext(owner, surface, onPresent) {
  if (!N.secureContext()) return null;
  return gpuPart().canvasContext(owner, surface, onPresent);
}
