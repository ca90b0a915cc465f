// The DOM's script half: evaluated in each new context, called with the native functions of the page
// (DomHandler), the window and the parent and top windows. Returns {fire, load} for the page's own use.
#pragma once

#include <vector>

// The native functions the script half calls as n.<name>(...); DomHandler serves each of them.
inline const std::vector<const char*>& DomNativeNames() {
    // Every n.<name> call in DomBootstrapSource uses a name from this list, and the script half
    // reaches native code only through these calls. A new call in the script needs an entry here,
    // and DomHandler must serve it.
    static const std::vector<const char*> names = {
        "find",          "text",     "setText",       "html",    "setHtml",  "attr",       "setAttr",
        "removeAttr",    "style",    "setStyle",      "tag",     "parent",   "children",   "byTag",
        "body",          "head",     "root",          "title",   "setTitle", "url",        "resolve",
        "navigate",      "go",       "historyLength", "open",    "close",    "fullscreen", "console",
        "userAgent",     "setTimer", "clearTimer",    "click",   "create",   "createText", "insert",
        "remove",        "nodeType", "childNodes",    "sibling", "write",    "query",      "screen",
        "contentWindow", "xhr",      "perfNow", "uncaught"};
    // The list is built once, as a function-local static, and every call returns the same vector.
    return names;
}

inline const char* DomBootstrapSource() {
    // wrappers keeps one Element per node id, so the same node always yields the same object, and
    // listeners stored on it in _l persist. fireEvent climbs through n.parent from the node,
    // wrapping only nodes that already have a wrapper or an on<type> attribute, then visits
    // document and win. Its result has bit 1 set if a handler ran and bit 2 set if the event was
    // prevented: an onclick attribute returning false gives 3. stopPropagation ends the climb, and
    // stopImmediatePropagation also skips the current target's remaining listeners.
    return R"JS((function (n, win, parentWin, topWin) {
  var wrappers = {};
  var readyState = 'loading';
  function str(v) { return v === undefined || v === null ? '' : String(v); }
  function def(obj, name, get, set) {
    Object.defineProperty(obj, name, { get: get, set: set, enumerable: true, configurable: true });
  }
  function fixed(obj, name, value) {
    Object.defineProperty(obj, name, { value: value, writable: false, enumerable: true, configurable: false });
  }
  function plain(obj, name, value) {
    Object.defineProperty(obj, name, { value: value, writable: true, enumerable: false, configurable: true });
  }
  function report(e) { n.uncaught(e); }
  // Listener lists (_l) are made on the first addEventListener.
  function addListener(type, fn) {
    if (typeof fn !== 'function') return;
    if (!this.hasOwnProperty('_l')) plain(this, '_l', {});
    var list = this._l[type] || (this._l[type] = []);
    if (list.indexOf(fn) < 0) list.push(fn);
  }
  function removeListener(type, fn) {
    var list = this.hasOwnProperty('_l') ? this._l[type] : null;
    if (list && list.indexOf(fn) >= 0) list.splice(list.indexOf(fn), 1);
  }
  function listen(target) {
    plain(target, 'addEventListener', addListener);
    plain(target, 'removeEventListener', removeListener);
  }

  function Event(type, target) {
    this.type = type; this.target = target; this.srcElement = target; this.currentTarget = null;
    this.defaultPrevented = false; this.bubbles = true; this.cancelable = true; this.timeStamp = Date.now();
    this._stop = false; this._stopNow = false;
  }
  Event.prototype.preventDefault = function () { this.defaultPrevented = true; };
  Event.prototype.stopPropagation = function () { this._stop = true; };
  Event.prototype.stopImmediatePropagation = function () { this._stop = true; this._stopNow = true; };

  function Style(id) { plain(this, '_id', id); }
  ['display', 'visibility', 'color', 'backgroundColor', 'background', 'width', 'height', 'left', 'top',
   'position', 'fontSize', 'fontWeight', 'textAlign', 'border', 'margin', 'padding', 'opacity', 'zIndex',
   'cursor', 'overflow'].forEach(function (p) {
    var css = p.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); });
    def(Style.prototype, p, function () { return n.style(this._id, css); },
        function (v) { n.setStyle(this._id, css, str(v)); });
  });
  def(Style.prototype, 'cssText', function () { return str(n.attr(this._id, 'style')); },
      function (v) { n.setAttr(this._id, 'style', str(v)); });
  Style.prototype.setProperty = function (name, v) { n.setStyle(this._id, str(name).toLowerCase(), str(v)); };
  Style.prototype.getPropertyValue = function (name) { return n.style(this._id, str(name).toLowerCase()); };

  // A wrapper holds its node's id only: the page may make one for every node of a large document.
  function Element(id) {
    plain(this, '_id', id);
  }
  listen(Element.prototype);
  function attrProp(name, attr) {
    def(Element.prototype, name, function () { return str(n.attr(this._id, attr)); },
        function (v) { n.setAttr(this._id, attr, str(v)); });
  }
  attrProp('id', 'id'); attrProp('className', 'class'); attrProp('value', 'value'); attrProp('title', 'title');
  attrProp('name', 'name'); attrProp('type', 'type'); attrProp('alt', 'alt');
  def(Element.prototype, 'href', function () { var h = n.attr(this._id, 'href'); return h === null ? '' : n.resolve(h); },
      function (v) { n.setAttr(this._id, 'href', str(v)); });
  def(Element.prototype, 'src', function () { var s = n.attr(this._id, 'src'); return s === null ? '' : n.resolve(s); },
      function (v) { n.setAttr(this._id, 'src', str(v)); });
  def(Element.prototype, 'style', function () {
    if (!this.hasOwnProperty('_style')) plain(this, '_style', new Style(this._id));
    return this._style;
  },
      function (v) { n.setAttr(this._id, 'style', str(v)); });
  def(Element.prototype, 'tagName', function () { return n.tag(this._id).toUpperCase(); });
  def(Element.prototype, 'nodeName', function () {
    return n.nodeType(this._id) === 3 ? '#text' : n.tag(this._id).toUpperCase();
  });
  def(Element.prototype, 'nodeType', function () { return n.nodeType(this._id); });
  def(Element.prototype, 'nodeValue', function () { return n.nodeType(this._id) === 3 ? n.text(this._id) : null; },
      function (v) { if (n.nodeType(this._id) === 3) n.setText(this._id, str(v)); });
  def(Element.prototype, 'data', function () { return n.text(this._id); },
      function (v) { n.setText(this._id, str(v)); });
  def(Element.prototype, 'childNodes', function () { return n.childNodes(this._id).map(wrap); });
  def(Element.prototype, 'firstChild', function () { var c = n.childNodes(this._id); return c.length ? wrap(c[0]) : null; });
  def(Element.prototype, 'lastChild', function () { var c = n.childNodes(this._id); return c.length ? wrap(c[c.length - 1]) : null; });
  def(Element.prototype, 'nextSibling', function () { return wrap(n.sibling(this._id, 1)); });
  def(Element.prototype, 'previousSibling', function () { return wrap(n.sibling(this._id, -1)); });
  function node(c) {
    if (!c || typeof c._id !== 'number') throw new TypeError('parameter is not of type Node');
    return c._id;
  }
  Element.prototype.appendChild = function (c) {
    if (!n.insert(this._id, node(c), -1)) throw new Error('HierarchyRequestError');
    return c;
  };
  Element.prototype.insertBefore = function (c, ref) {
    if (!n.insert(this._id, node(c), ref ? node(ref) : -1)) throw new Error('HierarchyRequestError');
    return c;
  };
  Element.prototype.removeChild = function (c) {
    if (!n.remove(this._id, node(c))) throw new Error('NotFoundError');
    return c;
  };
  Element.prototype.remove = function () { var p = n.parent(this._id); if (p >= 0) n.remove(p, this._id); };
  def(Element.prototype, 'textContent', function () { return n.text(this._id); },
      function (v) { n.setText(this._id, str(v)); });
  def(Element.prototype, 'innerText', function () { return n.text(this._id); },
      function (v) { n.setText(this._id, str(v)); });
  def(Element.prototype, 'innerHTML', function () { return n.html(this._id); },
      function (v) { n.setHtml(this._id, str(v)); });
  def(Element.prototype, 'parentNode', function () { return wrap(n.parent(this._id)); });
  def(Element.prototype, 'parentElement', function () { return wrap(n.parent(this._id)); });
  def(Element.prototype, 'children', function () { return n.children(this._id).map(wrap); });
  def(Element.prototype, 'ownerDocument', function () { return document; });
  def(Element.prototype, 'contentWindow', function () { return n.contentWindow(this._id); });
  // Handlers written as attributes (onclick="...") compile on first use, again when the attribute changes.
  function attributeHandler(el, type) {
    var src = n.attr(el._id, 'on' + type);
    if (src === null) return null;
    if (!el.hasOwnProperty('_compiled')) plain(el, '_compiled', {});
    var c = el._compiled[type];
    if (!c || c.src !== src) c = el._compiled[type] = { src: src, fn: new Function('event', src) };
    return c.fn;
  }
  def(Element.prototype, 'onclick', function () {
    return this.hasOwnProperty('_onclick') ? this._onclick : attributeHandler(this, 'click');
  }, function (v) { plain(this, '_onclick', typeof v === 'function' ? v : null); });
  Element.prototype.getAttribute = function (a) { return n.attr(this._id, str(a).toLowerCase()); };
  Element.prototype.hasAttribute = function (a) { return n.attr(this._id, str(a).toLowerCase()) !== null; };
  Element.prototype.setAttribute = function (a, v) { n.setAttr(this._id, str(a).toLowerCase(), str(v)); };
  Element.prototype.removeAttribute = function (a) { n.removeAttr(this._id, str(a).toLowerCase()); };
  Element.prototype.getElementsByTagName = function (t) { return n.byTag(this._id, str(t).toLowerCase()).map(wrap); };
  Element.prototype.click = function () { n.click(this._id); };
  Element.prototype.focus = function () {};
  Element.prototype.blur = function () {};
  Element.prototype.dispatchEvent = function (ev) { return !(fireEvent(this._id, ev) & 2); };
  Element.prototype.requestFullscreen = Element.prototype.webkitRequestFullscreen =
    Element.prototype.webkitRequestFullScreen = Element.prototype.mozRequestFullScreen =
    Element.prototype.msRequestFullscreen = function () { n.fullscreen(true); };
  Element.prototype.toString = function () { return '[object HTML' + n.tag(this._id).toUpperCase() + 'Element]'; };

  function query(root, sel, first) {
    var ids = n.query(root, str(sel), first);
    if (ids === null) throw new SyntaxError("'" + str(sel) + "' is not a valid selector");
    return first ? (ids.length ? wrap(ids[0]) : null) : ids.map(wrap);
  }
  Element.prototype.querySelector = function (s) { return query(this._id, s, true); };
  Element.prototype.querySelectorAll = function (s) { return query(this._id, s, false); };
  Element.prototype.getElementsByClassName = function (c) {
    var sel = str(c).split(/\s+/).filter(Boolean).map(function (x) { return '.' + x; }).join('');
    return sel ? query(this._id, sel, false) : [];
  };
  function wrap(id) {
    if (typeof id !== 'number' || id < 0) return null;
    return wrappers[id] || (wrappers[id] = new Element(id));
  }

  function invoke(target, ev) {
    var ran = false;
    ev.currentTarget = target;
    var on = target['on' + ev.type];
    if (on === undefined && target instanceof Element) on = attributeHandler(target, ev.type);
    if (typeof on === 'function') {
      ran = true;
      try { if (on.call(target, ev) === false) ev.preventDefault(); } catch (e) { report(e); }
    }
    var list = target.hasOwnProperty('_l') && target._l[ev.type] ? target._l[ev.type].slice() : [];
    for (var i = 0; i < list.length && !ev._stopNow; ++i) {
      ran = true;
      try { list[i].call(target, ev); } catch (e) { report(e); }
    }
    return ran;
  }
  // Runs the handlers of the element, its ancestors, the document and the window; 1: one ran, 2: prevented.
  function fireEvent(id, ev) {
    var ran = false;
    if (!ev.target) { ev.target = ev.srcElement = wrap(id); }
    for (var cur = id; cur >= 0 && !ev._stop; cur = n.parent(cur)) {
      var w = wrappers[cur] || (n.attr(cur, 'on' + ev.type) !== null ? wrap(cur) : null);
      if (w && invoke(w, ev)) ran = true;
    }
    if (!ev._stop && invoke(document, ev)) ran = true;
    if (!ev._stop && invoke(win, ev)) ran = true;
    return (ran ? 1 : 0) | (ev.defaultPrevented ? 2 : 0);
  }

  var location = {};
  def(location, 'href', function () { return n.url(); }, function (v) { n.navigate(str(v), 0); });
  location.assign = function (u) { n.navigate(str(u), 0); };
  location.replace = function (u) { n.navigate(str(u), 1); };
  location.reload = function () { n.navigate('', 2); };
  location.toString = function () { return n.url(); };
  var urlParts = /^([a-zA-Z][\w+.-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/;
  function part(i) { var m = urlParts.exec(n.url()); return m ? str(m[i]) : ''; }
  def(location, 'protocol', function () { return part(1); });
  def(location, 'host', function () { return part(2); });
  def(location, 'hostname', function () { return part(2).replace(/:\d*$/, ''); });
  def(location, 'port', function () { var m = /:(\d*)$/.exec(part(2)); return m ? m[1] : ''; });
  def(location, 'pathname', function () { return part(3) || '/'; });
  def(location, 'search', function () { var s = part(4); return s === '?' ? '' : s; });
  def(location, 'hash', function () { var h = part(5); return h === '#' ? '' : h; },
      function (v) { v = str(v); n.navigate((v.charAt(0) === '#' ? '' : '#') + v, 0); });
  def(location, 'origin', function () { return part(1) + '//' + part(2); });

  var history = {
    back: function () { n.go(-1); },
    forward: function () { n.go(1); },
    go: function (d) { n.go(Number(d) | 0); }
  };
  def(history, 'length', function () { return n.historyLength(); });

  var navigator = { appName: 'Netscape', appCodeName: 'Mozilla', platform: 'Win32', product: 'Gecko',
                    language: 'en-US', languages: ['en-US'], cookieEnabled: true, onLine: true,
                    plugins: [], mimeTypes: [], javaEnabled: function () { return false; } };
  def(navigator, 'userAgent', function () { return n.userAgent(); });
  def(navigator, 'appVersion', function () { return n.userAgent().replace(/^Mozilla\//, ''); });

  function logger(level) {
    return function () {
      var parts = [];
      for (var i = 0; i < arguments.length; ++i) parts.push(str(arguments[i]));
      n.console(level, parts.join(' '), '', 0);
    };
  }
  var console = { log: logger(0), debug: logger(0), info: logger(1), warn: logger(2), error: logger(3) };

  // High-resolution milliseconds, as fine as the system's performance counter.
  var performance = { now: function () { return n.perfNow(); } };

  var screen = { colorDepth: 24, pixelDepth: 24 };
  ['width', 'height', 'availWidth', 'availHeight'].forEach(function (p, i) {
    def(screen, p, function () { return n.screen()[i]; });
  });

  var document = {};
  listen(document);
  document.getElementById = function (id) { return wrap(n.find(str(id))); };
  document.write = function () { n.write(Array.prototype.join.call(arguments, '')); };
  document.writeln = function () { n.write(Array.prototype.join.call(arguments, '') + '\n'); };
  document.createElement = function (t) { return wrap(n.create(str(t))); };
  document.createTextNode = function (t) { return wrap(n.createText(str(t))); };
  document.querySelector = function (s) { return query(-1, s, true); };
  document.querySelectorAll = function (s) { return query(-1, s, false); };
  document.getElementsByClassName = function (c) {
    var sel = str(c).split(/\s+/).filter(Boolean).map(function (x) { return '.' + x; }).join('');
    return sel ? query(-1, sel, false) : [];
  };
  document.getElementsByTagName = function (t) { return n.byTag(-1, str(t).toLowerCase()).map(wrap); };
  document.exitFullscreen = document.webkitExitFullscreen = document.webkitCancelFullScreen =
    document.mozCancelFullScreen = document.msExitFullscreen = function () { n.fullscreen(false); };
  def(document, 'title', function () { return n.title(); }, function (v) { n.setTitle(str(v)); });
  def(document, 'body', function () { return wrap(n.body()); });
  def(document, 'head', function () { return wrap(n.head()); });
  def(document, 'documentElement', function () { return wrap(n.root()); });
  def(document, 'URL', function () { return n.url(); });
  def(document, 'documentURI', function () { return n.url(); });
  def(document, 'location', function () { return location; }, function (v) { n.navigate(str(v), 0); });
  def(document, 'readyState', function () { return readyState; });
  def(document, 'nodeType', function () { return 9; });
  def(document, 'defaultView', function () { return win; });
  document.referrer = '';

  var frameProps = [], frameCount = 0;
  Object.defineProperty(win, 'length', { get: function () { return frameCount; }, enumerable: false,
                                         configurable: true });
  fixed(win, 'window', win);
  fixed(win, 'top', topWin);
  plain(win, 'self', win);
  plain(win, 'parent', parentWin);
  plain(win, 'frames', win);
  fixed(win, 'document', document);
  Object.defineProperty(win, 'location', { get: function () { return location; },
    set: function (v) { n.navigate(str(v), 0); }, enumerable: true, configurable: false });
  plain(win, 'history', history);
  plain(win, 'navigator', navigator);
  plain(win, 'console', console);
  plain(win, 'screen', screen);
  plain(win, 'performance', performance);
  listen(win);
  plain(win, 'setTimeout', function (fn, d) { return n.setTimer(fn, Number(d) || 0, false, Array.prototype.slice.call(arguments, 2)); });
  plain(win, 'setInterval', function (fn, d) { return n.setTimer(fn, Number(d) || 0, true, Array.prototype.slice.call(arguments, 2)); });
  plain(win, 'clearTimeout', function (id) { n.clearTimer(Number(id) || 0); });
  plain(win, 'clearInterval', function (id) { n.clearTimer(Number(id) || 0); });
  plain(win, 'open', function (url, name, features) {
    if (!n.open(str(url), str(name), str(features))) return null;
    // The opened page runs in its own renderer: this stands for it without reaching into it.
    return { closed: false, opener: win, close: function () {}, focus: function () {}, blur: function () {},
             postMessage: function () {} };
  });
  plain(win, 'close', function () { n.close(); });
  plain(win, 'focus', function () {});
  plain(win, 'blur', function () {});
  plain(win, 'alert', function (m) { n.console(1, 'alert: ' + str(m), '', 0); });
  plain(win, 'Event', Event);

  function XMLHttpRequest() {
    listen(this);
    this.readyState = 0; this.status = 0; this.statusText = ''; this.responseText = ''; this.response = '';
    this.responseType = ''; this.timeout = 0; this.withCredentials = false;
    this.onreadystatechange = null; this.onload = null; this.onerror = null; this.onloadend = null;
    this.onabort = null;
    plain(this, '_h', []);
    plain(this, '_rh', '');
  }
  ['UNSENT', 'OPENED', 'HEADERS_RECEIVED', 'LOADING', 'DONE'].forEach(function (s, i) {
    XMLHttpRequest[s] = XMLHttpRequest.prototype[s] = i;
  });
  XMLHttpRequest.prototype._fire = function (type) { invoke(this, new Event(type, this)); };
  XMLHttpRequest.prototype._state = function (s) { this.readyState = s; this._fire('readystatechange'); };
  XMLHttpRequest.prototype.open = function (method, url, async) {
    plain(this, '_m', str(method)); plain(this, '_u', str(url)); plain(this, '_async', async !== false);
    plain(this, '_h', []); plain(this, '_sent', false); plain(this, '_aborted', false);
    this.status = 0; this.responseText = this.response = '';
    this._state(1);
  };
  XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    if (this.readyState !== 1 || this._sent) throw new Error('InvalidStateError');
    this._h.push([str(name), str(value)]);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (this.readyState !== 1 || this._sent) throw new Error('InvalidStateError');
    this._sent = true;
    var self = this;
    function run() {
      if (self._aborted) return;
      var r = n.xhr(self._m, self._u, self._h, body === undefined || body === null ? '' : str(body));
      if (r === null) {
        self._state(4);
        self._fire('error');
        self._fire('loadend');
        return;
      }
      self.status = r[0]; self.statusText = r[1]; self._rh = r[2]; self.responseText = self.response = r[3];
      if (self._async) { self._state(2); self._state(3); }
      self._state(4);
      self._fire('load');
      self._fire('loadend');
    }
    if (this._async) n.setTimer(run, 0, false, []); else run();
  };
  XMLHttpRequest.prototype.abort = function () {
    if (this._sent && this.readyState !== 4) {
      this._aborted = true;
      this._state(4);
      this._fire('abort');
      this._fire('loadend');
    }
    this.readyState = 0;
  };
  XMLHttpRequest.prototype.getAllResponseHeaders = function () {
    return this._rh ? this._rh.replace(/\r?\n?$/, '\r\n') : '';
  };
  XMLHttpRequest.prototype.getResponseHeader = function (name) {
    var lines = this._rh.split(/\r?\n/), want = str(name).toLowerCase();
    for (var i = 0; i < lines.length; ++i) {
      var c = lines[i].indexOf(':');
      if (c > 0 && lines[i].substr(0, c).toLowerCase() === want) return lines[i].substr(c + 1).replace(/^\s+/, '');
    }
    return null;
  };
  plain(win, 'XMLHttpRequest', XMLHttpRequest);

  function load() {
    readyState = 'interactive';
    var ready = new Event('DOMContentLoaded', document);
    ready.bubbles = false;
    invoke(document, ready);
    invoke(win, ready);
    readyState = 'complete';
    invoke(win, new Event('load', document));
  }
  return {
    fire: function (id, type, init) {
      var ev = new Event(type, id < 0 ? document : null);
      if (init) for (var k in init) ev[k] = init[k];
      return fireEvent(id, ev);
    },
    // The elements with a click handler of their own made by script (handlers written as attributes are
    // read from the tree); null when the document's or the window's run on every click.
    clickTargets: function () {
      function has(t) {
        return typeof t.onclick === 'function' || !!(t.hasOwnProperty('_l') && t._l.click && t._l.click.length);
      }
      if (has(document) || has(win)) return null;
      var ids = [];
      for (var k in wrappers) {
        var w = wrappers[k];
        if ((w.hasOwnProperty('_onclick') && typeof w._onclick === 'function') ||
            (w.hasOwnProperty('_l') && w._l.click && w._l.click.length)) ids.push(w._id);
      }
      return ids;
    },
    load: load,
    // The child frames changed: window[i], window.length and window[name] follow them.
    syncFrames: function (windows, names) {
      for (var i = 0; i < frameProps.length; ++i) delete win[frameProps[i]];
      frameProps = [];
      windows.forEach(function (w, i) {
        Object.defineProperty(win, String(i), { value: w, writable: false, enumerable: false, configurable: true });
        frameProps.push(String(i));
        var name = names[i];
        if (name && !(name in win)) {
          Object.defineProperty(win, name, { value: w, writable: true, enumerable: false, configurable: true });
          frameProps.push(name);
        }
      });
      frameCount = windows.length;
    }
  };
}))JS";
}
