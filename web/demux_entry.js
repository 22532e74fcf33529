// The parts of mediabunny the video worker uses: reading MP4 and WebM
// packets for WebCodecs. esbuild bundles only these into demux.js.
export { Input, BlobSource, MP4, QTFF, WEBM, MATROSKA, EncodedPacketSink } from 'mediabunny';
