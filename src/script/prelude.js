// The script prelude: evaluated in every fresh sandbox right after __ctx is
// bound and before the user's script. It defines the globals __out, vaviz,
// expect, console and __finalize, and nothing else.
//
// Its helpers iterate with the built-in array methods rather than loops of
// their own, so calling them does not spend the script's loop iterations.
(function () {
  var MAX_ENTRIES = 10000; // entries kept in each list of the output
  var hasOwn = Object.prototype.hasOwnProperty;
  // The engine's own, taken before any script runs: a script that replaces
  // JSON or JSON.stringify does not change how values are written.
  var stringify = JSON.stringify;

  // The runner's listener, when it gave one: told of every entry as it is
  // recorded (called directly, never through a method a script could
  // replace), so that what a run recorded outlives a failure of the engine.
  // It leaves the global before any script runs.
  var tell = typeof globalThis.__record === 'function' ? globalThis.__record : null;
  delete globalThis.__record;

  var ctx = globalThis.__ctx || {};
  var out = { checks: [], logs: [], varSets: [], request: null, error: null };
  globalThis.__out = out;

  // Keeps `entry` in `list` and tells the listener the entry's `kind` and its fields a, b, c.
  function record(list, entry, kind, a, b, c) {
    if (list.length >= MAX_ENTRIES) return;
    list.push(entry);
    if (tell !== null) tell(kind, a, b, c);
  }

  // The value text of messages and log lines.
  function fmt(v) {
    if (typeof v === 'string') return stringify(v);
    if (v === undefined) return 'undefined';
    try {
      return stringify(v);
    } catch (e) {
      return String(v);
    }
  }

  function typeOf(v) {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'array';
    return typeof v;
  }

  function deepEq(a, b) {
    var x, y;
    try {
      x = stringify(a);
      y = stringify(b);
    } catch (e) {
      return a === b;
    }
    return x === y;
  }

  function includes(actual, x) {
    if (typeof actual === 'string') return actual.indexOf(x) >= 0;
    if (Array.isArray(actual)) {
      return actual.some(function (item) {
        return deepEq(item, x);
      });
    }
    if (actual !== null && typeof actual === 'object') return hasOwn.call(actual, x);
    return false;
  }

  function isEmpty(v) {
    if (v === null || v === undefined) return true;
    if (typeof v === 'string' || Array.isArray(v)) return v.length === 0;
    if (typeof v === 'object') return Object.keys(v).length === 0;
    return false;
  }

  function failureText(e) {
    return e && e.message ? String(e.message) : String(e);
  }

  // ---- variables ---------------------------------------------------------

  var store = ctx.variables || { env: {}, globals: {}, collection: {}, data: {} };

  function isObject(v) {
    return v !== null && (typeof v === 'object' || typeof v === 'function');
  }

  function lookup(scope, name) {
    var s = store[scope];
    if (!isObject(s) || !hasOwn.call(s, name)) return undefined;
    return s[name];
  }

  function mergedLookup(name) {
    var found;
    ['data', 'env', 'collection', 'globals'].some(function (scope) {
      found = lookup(scope, name);
      return found !== undefined;
    });
    return found;
  }

  function write(scope, name, value) {
    if (!isObject(store[scope])) store[scope] = {};
    store[scope][name] = value;
    var entry = {
      scope: scope,
      key: String(name),
      value: value === null || value === undefined ? null : String(value),
    };
    record(out.varSets, entry, 'var', entry.scope, entry.key, entry.value);
  }

  function remove(scope, name) {
    var s = store[scope];
    if (isObject(s)) delete s[name];
    var key = String(name);
    record(out.varSets, { scope: scope, key: key, value: null }, 'var', scope, key, null);
  }

  function scopeAccessor(scope) {
    return {
      get: function (name) {
        return lookup(scope, name);
      },
      set: function (name, value) {
        write(scope, name, value);
      },
      unset: function (name) {
        remove(scope, name);
      },
      has: function (name) {
        return lookup(scope, name) !== undefined;
      },
      all: function () {
        var s = store[scope];
        return isObject(s) ? Object.fromEntries(Object.entries(s)) : {};
      },
    };
  }

  var vars = {
    get: mergedLookup,
    set: function (name, value) {
      write('env', name, value);
    },
    unset: function (name) {
      remove('env', name);
    },
    has: function (name) {
      return mergedLookup(name) !== undefined;
    },
    env: scopeAccessor('env'),
    global: scopeAccessor('globals'),
    collection: scopeAccessor('collection'),
  };

  // ---- the request -------------------------------------------------------

  function headerMatcher(name) {
    var wanted = String(name).toLowerCase();
    return function (pair) {
      return String(pair[0]).toLowerCase() === wanted;
    };
  }

  function valueOfPair(pair) {
    return pair === undefined ? undefined : pair[1];
  }

  var req = ctx.request || { method: 'GET', url: '', headers: [], body: null };
  var sentHeaders = req.headers || [];
  var edits = { headers: [], url: null, body: null };

  function setUrl(u) {
    edits.url = String(u);
  }

  function setBody(b) {
    edits.body = b === null || b === undefined ? null : String(b);
  }

  var request = {
    method: req.method,
    get url() {
      return edits.url !== null ? edits.url : req.url;
    },
    set url(u) {
      setUrl(u);
    },
    get body() {
      return edits.body !== null ? edits.body : req.body;
    },
    set body(b) {
      setBody(b);
    },
    header: function (name) {
      // The last matching pair wins: added headers come after the request's own.
      return valueOfPair(sentHeaders.concat(edits.headers).reverse().find(headerMatcher(name)));
    },
    setHeader: function (name, value) {
      edits.headers.push([String(name), String(value)]);
    },
    setUrl: setUrl,
    setBody: setBody,
  };

  // ---- the response ------------------------------------------------------

  var res = ctx.response;
  var response;
  if (res) {
    var bodyText = function () {
      var b = res.body;
      return b === undefined || b === null || b === '' ? '' : b;
    };
    response = {
      status: res.code,
      time: res.responseTime,
      get ok() {
        return res.code >= 200 && res.code < 300;
      },
      json: function () {
        var b = bodyText();
        return b === '' ? null : JSON.parse(b);
      },
      text: bodyText,
      header: function (name) {
        return valueOfPair((res.headers || []).find(headerMatcher(name)));
      },
    };
  }

  // ---- matchers ----------------------------------------------------------

  // Each matcher's condition and failure message, as functions of the actual
  // value and the matcher's argument. They are made once per run, so that
  // expect() only makes the small closures of one matcher set and calls none
  // of them.
  var conditions = {
    toBe: function (actual, e) { return actual === e; },
    toEqual: function (actual, e) { return deepEq(actual, e); },
    toContain: function (actual, x) { return includes(actual, x); },
    toMatch: function (actual, re) { return typeof actual === 'string' && re.test(actual) === true; },
    toBeType: function (actual, t) { return typeOf(actual) === t; },
    toHave: function (actual, k) { return actual !== null && actual !== undefined && hasOwn.call(Object(actual), k); },
    toBeOk: function (actual) { return !!actual; },
    toBeTrue: function (actual) { return actual === true; },
    toBeFalse: function (actual) { return actual === false; },
    toBeNull: function (actual) { return actual === null; },
    toBeEmpty: function (actual) { return isEmpty(actual); },
    toExist: function (actual) { return actual !== null && actual !== undefined; },
    above: function (actual, n) { return actual > n; },
    below: function (actual, n) { return actual < n; },
    atLeast: function (actual, n) { return actual >= n; },
    atMost: function (actual, n) { return actual <= n; },
    oneOf: function (actual, arr) { return Array.isArray(arr) && arr.indexOf(actual) >= 0; },
  };
  var messages = {
    toBe: function (actual, e) { return 'expected ' + fmt(actual) + ' to be ' + fmt(e); },
    toEqual: function (actual, e) { return 'expected ' + fmt(actual) + ' to equal ' + fmt(e); },
    toContain: function (actual, x) { return 'expected ' + fmt(actual) + ' to contain ' + fmt(x); },
    toMatch: function (actual, re) { return 'expected ' + fmt(actual) + ' to match ' + re; },
    toBeType: function (actual, t) { return 'expected ' + fmt(actual) + ' to be type ' + t; },
    toHave: function (actual, k) { return 'expected value to have ' + k; },
    toBeOk: function (actual) { return 'expected ' + fmt(actual) + ' to be truthy'; },
    toBeTrue: function (actual) { return 'expected true, got ' + fmt(actual); },
    toBeFalse: function (actual) { return 'expected false, got ' + fmt(actual); },
    toBeNull: function (actual) { return 'expected null, got ' + fmt(actual); },
    toBeEmpty: function (actual) { return 'expected ' + fmt(actual) + ' to be empty'; },
    toExist: function () { return 'expected value to exist'; },
    above: function (actual, n) { return 'expected ' + fmt(actual) + ' > ' + n; },
    below: function (actual, n) { return 'expected ' + fmt(actual) + ' < ' + n; },
    atLeast: function (actual, n) { return 'expected ' + fmt(actual) + ' >= ' + n; },
    atMost: function (actual, n) { return 'expected ' + fmt(actual) + ' <= ' + n; },
    oneOf: function (actual, arr) { return 'expected ' + fmt(actual) + ' to be one of ' + fmt(arr); },
  };

  // What a matcher does once its condition and message are known: throws, or
  // gives back its set.
  function settle(set, negated, passed, text) {
    if (negated ? passed : !passed) throw new Error(negated ? 'expected NOT \u2014 ' + text : text);
    return set;
  }

  // A matcher evaluates its condition, then its message, then settles.
  function matcherSet(actual, negated) {
    var set = {};
    set.toBe = function (e) { return settle(set, negated, conditions.toBe(actual, e), messages.toBe(actual, e)); };
    set.toEqual = function (e) {
      return settle(set, negated, conditions.toEqual(actual, e), messages.toEqual(actual, e));
    };
    set.toContain = function (x) {
      return settle(set, negated, conditions.toContain(actual, x), messages.toContain(actual, x));
    };
    set.toMatch = function (re) {
      return settle(set, negated, conditions.toMatch(actual, re), messages.toMatch(actual, re));
    };
    set.toBeType = function (t) {
      return settle(set, negated, conditions.toBeType(actual, t), messages.toBeType(actual, t));
    };
    set.toHave = function (k) { return settle(set, negated, conditions.toHave(actual, k), messages.toHave(actual, k)); };
    set.toBeOk = function () { return settle(set, negated, conditions.toBeOk(actual), messages.toBeOk(actual)); };
    set.toBeTrue = function () { return settle(set, negated, conditions.toBeTrue(actual), messages.toBeTrue(actual)); };
    set.toBeFalse = function () {
      return settle(set, negated, conditions.toBeFalse(actual), messages.toBeFalse(actual));
    };
    set.toBeNull = function () { return settle(set, negated, conditions.toBeNull(actual), messages.toBeNull(actual)); };
    set.toBeEmpty = function () {
      return settle(set, negated, conditions.toBeEmpty(actual), messages.toBeEmpty(actual));
    };
    set.toExist = function () { return settle(set, negated, conditions.toExist(actual), messages.toExist(actual)); };
    set.above = function (n) { return settle(set, negated, conditions.above(actual, n), messages.above(actual, n)); };
    set.below = function (n) { return settle(set, negated, conditions.below(actual, n), messages.below(actual, n)); };
    set.atLeast = function (n) {
      return settle(set, negated, conditions.atLeast(actual, n), messages.atLeast(actual, n));
    };
    set.atMost = function (n) { return settle(set, negated, conditions.atMost(actual, n), messages.atMost(actual, n)); };
    set.oneOf = function (arr) {
      return settle(set, negated, conditions.oneOf(actual, arr), messages.oneOf(actual, arr));
    };
    Object.defineProperty(set, 'not', {
      get: function () {
        return matcherSet(actual, !negated);
      },
      enumerable: false,
      configurable: false,
    });
    return set;
  }

  function expect(actual) {
    return matcherSet(actual, false);
  }

  // ---- checks and logs ---------------------------------------------------

  function check(name, fn) {
    var entry;
    try {
      fn();
      entry = { name: String(name), passed: true, error: null };
    } catch (e) {
      entry = { name: String(name), passed: false, error: failureText(e) };
    }
    record(out.checks, entry, 'check', entry.name, entry.passed, entry.error);
  }

  function log() {
    var pieces = Array.prototype.map.call(arguments, function (v) {
      return typeof v === 'string' ? v : fmt(v);
    });
    var line = pieces.join(' ');
    record(out.logs, line, 'log', line);
  }

  function finalize() {
    out.request = { headers: edits.headers, url: edits.url, body: edits.body };
  }

  globalThis.vaviz = {
    vars: vars,
    request: request,
    response: response,
    expect: expect,
    check: check,
    log: log,
  };
  globalThis.expect = expect;
  globalThis.console = { log: log, error: log, warn: log, info: log };
  globalThis.__finalize = finalize;
})();
