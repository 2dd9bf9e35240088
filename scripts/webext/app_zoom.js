// Body of a function called in a tab's page with `percent`: the app's own zoom, which keeps the
// zoom for the site as the zoom keys do; false where the page has no app scripts.
if (typeof window.setZoom !== 'function') return false;
window.setZoom(percent + '%');
return true;
