// The names browsers define in each namespace, for the contexts they define them in: a method or
// event of these that this engine does not build answers "Not supported", any other name is
// undefined, as it is there. And the constants and enums browsers give, where a namespace lacks one.
(function () {
  if (!Object.prototype.hasOwnProperty.call(globalThis, '__vanuExt')) return;
  if (!globalThis.__vanuExtParts) Object.defineProperty(globalThis, '__vanuExtParts', { value: {} });
  globalThis.__vanuExtParts.browserNames = function (kit) {
    'use strict';
    // Methods and events (on…) of the extension's own pages and its background.
    const pages = {
      'action': 'disable enable getBadgeBackgroundColor getBadgeText getBadgeTextColor getPopup getTitle getUserSettings isEnabled onClicked onUserSettingsChanged openPopup setBadgeBackgroundColor setBadgeText setBadgeTextColor setIcon setPopup setTitle',
      'alarms': 'clear clearAll create get getAll onAlarm',
      'bookmarks': 'create get getChildren getRecent getSubTree getTree move onChanged onChildrenReordered onCreated onImportBegan onImportEnded onMoved onRemoved remove removeTree search update',
      'browsingData': 'remove removeAppcache removeCache removeCacheStorage removeCookies removeDownloads removeFileSystems removeFormData removeHistory removeIndexedDB removeLocalStorage removePasswords removePluginData removeServiceWorkers removeWebSQL settings',
      'clipboard': 'onClipboardDataChanged',
      'commands': 'getAll onCommand',
      'contentSettings.autoVerify': 'clear get getResourceIdentifiers set',
      'contentSettings.automaticDownloads': 'clear get getResourceIdentifiers set',
      'contentSettings.camera': 'clear get getResourceIdentifiers set',
      'contentSettings.clipboard': 'clear get getResourceIdentifiers set',
      'contentSettings.cookies': 'clear get getResourceIdentifiers set',
      'contentSettings.fullscreen': 'clear get getResourceIdentifiers set',
      'contentSettings.images': 'clear get getResourceIdentifiers set',
      'contentSettings.javascript': 'clear get getResourceIdentifiers set',
      'contentSettings.location': 'clear get getResourceIdentifiers set',
      'contentSettings.microphone': 'clear get getResourceIdentifiers set',
      'contentSettings.mouselock': 'clear get getResourceIdentifiers set',
      'contentSettings.notifications': 'clear get getResourceIdentifiers set',
      'contentSettings.plugins': 'clear get getResourceIdentifiers set',
      'contentSettings.popups': 'clear get getResourceIdentifiers set',
      'contentSettings.sound': 'clear get getResourceIdentifiers set',
      'contentSettings.unsandboxedPlugins': 'clear get getResourceIdentifiers set',
      'contextMenus': 'create onClicked remove removeAll update',
      'cookies': 'get getAll getAllCookieStores getPartitionKey onChanged remove set',
      'debugger': 'attach detach getTargets onDetach onEvent sendCommand',
      'declarativeContent.onPageChanged': 'addRules getRules removeRules',
      'declarativeNetRequest': 'getAvailableStaticRuleCount getDisabledRuleIds getDynamicRules getEnabledRulesets getMatchedRules getSessionRules isRegexSupported setExtensionActionOptions testMatchOutcome updateDynamicRules updateEnabledRulesets updateSessionRules updateStaticRules',
      'desktopCapture': 'cancelChooseDesktopMedia chooseDesktopMedia',
      'dns': 'resolve',
      'dom': 'openOrClosedShadowRoot',
      'downloads': 'acceptDanger cancel download erase getFileIcon onChanged onCreated onDeterminingFilename onErased open pause removeFile resume search setShelfEnabled setUiOptions show showDefaultFolder',
      'extension': 'isAllowedFileSchemeAccess isAllowedIncognitoAccess setUpdateUrlData',
      'fontSettings': 'clearDefaultFixedFontSize clearDefaultFontSize clearFont clearMinimumFontSize getDefaultFixedFontSize getDefaultFontSize getFont getFontList getMinimumFontSize onDefaultFixedFontSizeChanged onDefaultFontSizeChanged onFontChanged onMinimumFontSizeChanged setDefaultFixedFontSize setDefaultFontSize setFont setMinimumFontSize',
      'gcm': 'onMessage onMessagesDeleted onSendError register send unregister',
      'history': 'addUrl deleteAll deleteRange deleteUrl getVisits onVisitRemoved onVisited search',
      'i18n': 'detectLanguage getAcceptLanguages getMessage getUILanguage',
      'identity': 'clearAllCachedAuthTokens getAccounts getAuthToken getProfileUserInfo getRedirectURL launchWebAuthFlow onSignInChanged removeCachedAuthToken',
      'idle': 'onStateChanged queryState setDetectionInterval',
      'instanceID': 'deleteID deleteToken getCreationTime getID getToken onTokenRefresh',
      'management': 'createAppShortcut generateAppForLink get getAll getPermissionWarningsById getPermissionWarningsByManifest getSelf launchApp onDisabled onEnabled onInstalled onUninstalled setEnabled setLaunchType uninstall uninstallSelf',
      'notifications': 'clear create getAll getPermissionLevel onButtonClicked onClicked onClosed onPermissionLevelChanged onShowSettings update',
      'offscreen': 'closeDocument createDocument hasDocument',
      'pageCapture': 'saveAsMHTML',
      'permissions': 'addHostAccessRequest contains getAll onAdded onRemoved remove removeHostAccessRequest request',
      'power': 'releaseKeepAwake requestKeepAwake',
      'processes': 'getProcessIdForTab getProcessInfo onCreated onExited onUnresponsive onUpdated onUpdatedWithMemory terminate',
      'proxy': 'onProxyError',
      'proxy.settings': 'clear get onChange set',
      'readingList': 'addEntry onEntryAdded onEntryRemoved onEntryUpdated query removeEntry updateEntry',
      'runtime': 'connect getContexts getManifest getPlatformInfo getURL getVersion onBrowserUpdateAvailable onConnect onConnectExternal onEnabled onInstalled onMessage onMessageExternal onRestartRequired onStartup onSuspend onSuspendCanceled onUpdateAvailable onUserScriptConnect onUserScriptMessage openOptionsPage reload requestUpdateCheck restart restartAfterDelay sendMessage setUninstallURL',
      'scripting': 'executeScript getRegisteredContentScripts insertCSS registerContentScripts removeCSS unregisterContentScripts updateContentScripts',
      'search': 'query',
      'sessions': 'getDevices getRecentlyClosed onChanged restore',
      'sidePanel': 'close getLayout getOptions getPanelBehavior onClosed onOpened open setOptions setPanelBehavior',
      'storage': 'onChanged',
      'storage.local': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.managed': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.session': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.sync': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'system.cpu': 'getInfo',
      'system.display': 'clearTouchCalibration completeCustomTouchCalibration enableUnifiedDesktop getDisplayLayout getInfo onDisplayChanged overscanCalibrationAdjust overscanCalibrationComplete overscanCalibrationReset overscanCalibrationStart setDisplayLayout setDisplayProperties setMirrorMode showNativeTouchCalibration startCustomTouchCalibration',
      'system.memory': 'getInfo',
      'system.storage': 'ejectDevice getAvailableCapacity getInfo onAttached onDetached',
      'tabCapture': 'getCapturedTabs getMediaStreamId onStatusChanged',
      'tabGroups': 'get move onCreated onMoved onRemoved onUpdated query update',
      'tabs': 'captureVisibleTab connect create createSplit detectLanguage discard duplicate get getCurrent getZoom getZoomSettings goBack goForward group highlight move onActivated onAttached onCreated onDetached onHighlighted onMoved onRemoved onReplaced onUpdated onZoomChange query reload remove sendMessage setZoom setZoomSettings ungroup unsplit update',
      'topSites': 'get',
      'tts': 'getVoices isSpeaking onEvent onVoicesChanged pause resume speak stop',
      'ttsEngine': 'onInstallLanguageRequest onLanguageStatusRequest onPause onResume onSpeak onSpeakWithAudioStream onStop onUninstallLanguageRequest sendTtsAudio sendTtsEvent updateLanguage updateVoices',
      'webAuthenticationProxy': 'attach completeCreateRequest completeGetRequest completeIsUvpaaRequest detach onCreateRequest onGetRequest onIsUvpaaRequest onRemoteSessionStateChange onRequestCanceled',
      'webNavigation': 'getAllFrames getFrame onBeforeNavigate onCommitted onCompleted onCreatedNavigationTarget onDOMContentLoaded onErrorOccurred onHistoryStateUpdated onReferenceFragmentUpdated onTabReplaced',
      'webRequest': 'handlerBehaviorChanged onActionIgnored onAuthRequired onBeforeRedirect onBeforeRequest onBeforeSendHeaders onCompleted onErrorOccurred onHeadersReceived onResponseStarted onSendHeaders',
      'windows': 'create get getAll getCurrent getLastFocused onBoundsChanged onCreated onFocusChanged onRemoved remove update',
    };
    // Pages, not a background worker, have these; in manifest version 2 the background page too.
    const documentsOnly = {
      extension: 'getBackgroundPage getViews',
      runtime: 'getBackgroundPage getPackageDirectoryEntry',
    };
    // What manifest version 2 had besides.
    const version2 = {
      extension: 'getExtensionTabs onRequest onRequestExternal sendRequest',
      tabs: 'executeScript getAllInWindow getSelected insertCSS removeCSS sendRequest',
    };
    // Content scripts see fewer.
    const content = {
      'dom': 'openOrClosedShadowRoot',
      'i18n': 'detectLanguage getAcceptLanguages getMessage getUILanguage',
      'runtime': 'connect getManifest getURL getVersion onConnect onMessage sendMessage',
      'storage': 'onChanged',
      'storage.local': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.managed': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.session': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
      'storage.sync': 'clear get getBytesInUse getKeys onChanged remove set setAccessLevel',
    };
    const constants = {
      'contextMenus': {'ContextType': {'ACTION': 'action','ALL': 'all','AUDIO': 'audio','BROWSER_ACTION': 'browser_action','EDITABLE': 'editable','FRAME': 'frame','IMAGE': 'image','LAUNCHER': 'launcher','LINK': 'link','PAGE': 'page','PAGE_ACTION': 'page_action','SELECTION': 'selection','TAB': 'tab','VIDEO': 'video'},'ItemType': {'CHECKBOX': 'checkbox','NORMAL': 'normal','RADIO': 'radio','SEPARATOR': 'separator'},'ACTION_MENU_TOP_LEVEL_LIMIT': 6},
      'cookies': {'OnChangedCause': {'EVICTED': 'evicted','EXPIRED': 'expired','EXPIRED_OVERWRITE': 'expired_overwrite','EXPLICIT': 'explicit','OVERWRITE': 'overwrite'},'SameSiteStatus': {'LAX': 'lax','NO_RESTRICTION': 'no_restriction','STRICT': 'strict','UNSPECIFIED': 'unspecified'}},
      'declarativeNetRequest': {'DomainType': {'FIRST_PARTY': 'firstParty','THIRD_PARTY': 'thirdParty'},'HeaderOperation': {'APPEND': 'append','REMOVE': 'remove','SET': 'set'},'RequestMethod': {'CONNECT': 'connect','DELETE': 'delete','GET': 'get','HEAD': 'head','OPTIONS': 'options','OTHER': 'other','PATCH': 'patch','POST': 'post','PUT': 'put'},'ResourceType': {'CSP_REPORT': 'csp_report','FONT': 'font','IMAGE': 'image','MAIN_FRAME': 'main_frame','MEDIA': 'media','OBJECT': 'object','OTHER': 'other','PING': 'ping','SCRIPT': 'script','STYLESHEET': 'stylesheet','SUB_FRAME': 'sub_frame','WEBBUNDLE': 'webbundle','WEBSOCKET': 'websocket','WEBTRANSPORT': 'webtransport','XMLHTTPREQUEST': 'xmlhttprequest'},'RuleActionType': {'ALLOW': 'allow','ALLOW_ALL_REQUESTS': 'allowAllRequests','BLOCK': 'block','MODIFY_HEADERS': 'modifyHeaders','REDIRECT': 'redirect','UPGRADE_SCHEME': 'upgradeScheme'},'RuleConditionKeys': {'DOMAIN_TYPE': 'domainType','DOMAINS': 'domains','EXCLUDED_DOMAINS': 'excludedDomains','EXCLUDED_INITIATOR_DOMAINS': 'excludedInitiatorDomains','EXCLUDED_REQUEST_DOMAINS': 'excludedRequestDomains','EXCLUDED_REQUEST_METHODS': 'excludedRequestMethods','EXCLUDED_RESOURCE_TYPES': 'excludedResourceTypes','EXCLUDED_RESPONSE_HEADERS': 'excludedResponseHeaders','EXCLUDED_TAB_IDS': 'excludedTabIds','EXCLUDED_TOP_DOMAINS': 'excludedTopDomains','INITIATOR_DOMAINS': 'initiatorDomains','IS_URL_FILTER_CASE_SENSITIVE': 'isUrlFilterCaseSensitive','REGEX_FILTER': 'regexFilter','REQUEST_DOMAINS': 'requestDomains','REQUEST_METHODS': 'requestMethods','RESOURCE_TYPES': 'resourceTypes','RESPONSE_HEADERS': 'responseHeaders','TAB_IDS': 'tabIds','TOP_DOMAINS': 'topDomains','URL_FILTER': 'urlFilter'},'UnsupportedRegexReason': {'MEMORY_LIMIT_EXCEEDED': 'memoryLimitExceeded','SYNTAX_ERROR': 'syntaxError'},'DYNAMIC_RULESET_ID': '_dynamic','GETMATCHEDRULES_QUOTA_INTERVAL': 10,'GUARANTEED_MINIMUM_STATIC_RULES': 30000,'MAX_GETMATCHEDRULES_CALLS_PER_INTERVAL': 20,'MAX_NUMBER_OF_DYNAMIC_AND_SESSION_RULES': 5000,'MAX_NUMBER_OF_DYNAMIC_RULES': 30000,'MAX_NUMBER_OF_ENABLED_STATIC_RULESETS': 50,'MAX_NUMBER_OF_REGEX_RULES': 1000,'MAX_NUMBER_OF_SESSION_RULES': 5000,'MAX_NUMBER_OF_STATIC_RULESETS': 100,'MAX_NUMBER_OF_UNSAFE_DYNAMIC_RULES': 5000,'MAX_NUMBER_OF_UNSAFE_SESSION_RULES': 5000,'SESSION_RULESET_ID': '_session'},
      'extension': {'ViewType': {'POPUP': 'popup','TAB': 'tab'}},
      'notifications': {'PermissionLevel': {'DENIED': 'denied','GRANTED': 'granted'},'TemplateType': {'BASIC': 'basic','IMAGE': 'image','LIST': 'list','PROGRESS': 'progress'}},
      'runtime': {'ContextType': {'BACKGROUND': 'BACKGROUND','DEVELOPER_TOOLS': 'DEVELOPER_TOOLS','OFFSCREEN_DOCUMENT': 'OFFSCREEN_DOCUMENT','POPUP': 'POPUP','SIDE_PANEL': 'SIDE_PANEL','TAB': 'TAB'},'OnInstalledReason': {'CHROME_UPDATE': 'chrome_update','INSTALL': 'install','SHARED_MODULE_UPDATE': 'shared_module_update','UPDATE': 'update'},'OnRestartRequiredReason': {'APP_UPDATE': 'app_update','OS_UPDATE': 'os_update','PERIODIC': 'periodic'},'PlatformArch': {'ARM': 'arm','ARM64': 'arm64','MIPS': 'mips','MIPS64': 'mips64','PPC64': 'ppc64','RISCV64': 'riscv64','X86_32': 'x86-32','X86_64': 'x86-64'},'PlatformNaclArch': {'ARM': 'arm','MIPS': 'mips','MIPS64': 'mips64','PPC64': 'ppc64','X86_32': 'x86-32','X86_64': 'x86-64'},'PlatformOs': {'ANDROID': 'android','CROS': 'cros','LINUX': 'linux','MAC': 'mac','OPENBSD': 'openbsd','WIN': 'win'},'RequestUpdateCheckStatus': {'NO_UPDATE': 'no_update','THROTTLED': 'throttled','UPDATE_AVAILABLE': 'update_available'}},
      'scripting': {'ExecutionWorld': {'ISOLATED': 'ISOLATED','MAIN': 'MAIN'},'StyleOrigin': {'AUTHOR': 'AUTHOR','USER': 'USER'}},
      'storage': {'AccessLevel': {'TRUSTED_AND_UNTRUSTED_CONTEXTS': 'TRUSTED_AND_UNTRUSTED_CONTEXTS','TRUSTED_CONTEXTS': 'TRUSTED_CONTEXTS'}},
      'storage.local': {'QUOTA_BYTES': 10485760},
      'storage.session': {'QUOTA_BYTES': 10485760},
      'storage.sync': {'QUOTA_BYTES': 102400,'QUOTA_BYTES_PER_ITEM': 8192,'MAX_ITEMS': 512,'MAX_WRITE_OPERATIONS_PER_HOUR': 1800,'MAX_WRITE_OPERATIONS_PER_MINUTE': 120,'MAX_SUSTAINED_WRITE_OPERATIONS_PER_MINUTE': 1000000},
      'tabs': {'MutedInfoReason': {'CAPTURE': 'capture','EXTENSION': 'extension','USER': 'user'},'TabStatus': {'COMPLETE': 'complete','LOADING': 'loading','UNLOADED': 'unloaded'},'WindowType': {'APP': 'app','CUSTOM_TAB': 'custom-tab','DEVTOOLS': 'devtools','NORMAL': 'normal','PANEL': 'panel','POPUP': 'popup'},'ZoomSettingsMode': {'AUTOMATIC': 'automatic','DISABLED': 'disabled','MANUAL': 'manual'},'ZoomSettingsScope': {'PER_ORIGIN': 'per-origin','PER_TAB': 'per-tab'},'MAX_CAPTURE_VISIBLE_TAB_CALLS_PER_SECOND': 2,'SPLIT_VIEW_ID_NONE': -1,'TAB_ID_NONE': -1,'TAB_INDEX_NONE': -1},
      'webNavigation': {'TransitionQualifier': {'CLIENT_REDIRECT': 'client_redirect','FORWARD_BACK': 'forward_back','FROM_ADDRESS_BAR': 'from_address_bar','SERVER_REDIRECT': 'server_redirect'},'TransitionType': {'AUTO_BOOKMARK': 'auto_bookmark','AUTO_SUBFRAME': 'auto_subframe','FORM_SUBMIT': 'form_submit','GENERATED': 'generated','KEYWORD': 'keyword','KEYWORD_GENERATED': 'keyword_generated','LINK': 'link','MANUAL_SUBFRAME': 'manual_subframe','RELOAD': 'reload','START_PAGE': 'start_page','TYPED': 'typed'}},
      'windows': {'CreateType': {'NORMAL': 'normal','PANEL': 'panel','POPUP': 'popup'},'WindowState': {'FULLSCREEN': 'fullscreen','LOCKED_FULLSCREEN': 'locked-fullscreen','MAXIMIZED': 'maximized','MINIMIZED': 'minimized','NORMAL': 'normal'},'WindowType': {'APP': 'app','CUSTOM_TAB': 'custom-tab','DEVTOOLS': 'devtools','NORMAL': 'normal','PANEL': 'panel','POPUP': 'popup'},'WINDOW_ID_CURRENT': -2,'WINDOW_ID_NONE': -1},
    };

    const { root, isContent, mv } = kit;
    const worker = typeof globalThis.document === 'undefined';
    const table = new Map();
    const add = (list) => {
      for (const path of Object.keys(list)) {
        if (!table.has(path)) table.set(path, new Set());
        for (const name of list[path].split(' ')) table.get(path).add(name);
      }
    };
    add(isContent ? content : pages);
    if (!isContent && (!worker || mv === 2)) add(documentsOnly);
    if (mv === 2 && !isContent) add(version2);
    // browserAction and menus were the same namespaces under other names.
    if (table.has('action')) table.set('browserAction', table.get('action'));
    if (table.has('contextMenus')) table.set('menus', table.get('contextMenus'));
    kit.setBrowserNames((path, key) => {
      const names = table.get(path);
      if (!names || !names.has(key)) return undefined;
      return /^on[A-Z]/.test(key) ? 'event' : 'method';
    });

    // Namespaces browsers give every extension, which this engine does not build.
    for (const space of isContent ? ['dom'] : ['dom', 'management'])
      if (!(space in root)) root[space] = kit.guarded(space, {});

    const at = (path) => path.split('.').reduce((obj, key) => (obj && key in obj ? obj[key] : undefined), root);
    for (const path of Object.keys(constants)) {
      const holder = at(path === 'action' && mv === 2 ? 'browserAction' : path);
      if (!holder || typeof holder !== 'object') continue;
      for (const [name, value] of Object.entries(constants[path]))
        if (!(name in holder)) holder[name] = typeof value === 'object' ? Object.freeze(value) : value;
    }
  };
})();
