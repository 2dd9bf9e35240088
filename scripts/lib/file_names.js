  // File names for saved links and images, from their addresses. Pure: node tests load this part
  // alone (with NativeURL as URL).

  // Characters no saved name may get from decoding: path separators, reserved and invisible ones.
  const UNSAFE_FILENAME_CHARACTERS = /[\\/:*?"<>|\p{Cc}\p{Cf}]/u;

  // A path segment as a readable name; kept encoded when decoding fails or would produce a
  // character that does not belong in a file name ("%2Fetc%2Fpasswd" stays as it is).
  function decodeFilenameSegment(segment) {
    let decoded;
    try {
      decoded = decodeURIComponent(segment);
    } catch (error) {
      return segment;
    }
    return UNSAFE_FILENAME_CHARACTERS.test(decoded) ? segment : decoded;
  }

  function timeForName() {
    return new Date().toISOString().replace(/[:.]/g, "-");
  }

  function imageExtensionFromAddress(text) {
    const lower = text.toLowerCase();
    if (lower.includes("jpg") || lower.includes("jpeg")) return "jpg";
    for (const extension of ["png", "gif", "webp", "svg"]) {
      if (lower.includes(extension)) return extension;
    }
    return "png";
  }

  function getFilenameFromUrl(url) {
    const text = String(url);
    let address;
    try {
      address = new NativeURL(text);
    } catch (error) {
      return "image-" + timeForName() + ".png";
    }
    const segments = address.pathname.split("/");
    const name = decodeFilenameSegment(segments[segments.length - 1] || "");
    if (name !== "" && name.includes(".")) return name;
    const dataImage = /^data:image\/([^;,]*)/i.exec(text);
    if (dataImage) {
      let subtype = dataImage[1].split("+")[0].toLowerCase();
      if (subtype === "jpeg") subtype = "jpg";
      return "image-" + timeForName() + "." + (subtype || "png");
    }
    return "image-" + timeForName() + "." + imageExtensionFromAddress(text);
  }
