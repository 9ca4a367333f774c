// Declares the module's one import of its own to the linker; mpegaudio.js
// provides it.
mergeInto(LibraryManager.library, {
  mpa_stream_wait: function () {},
});
