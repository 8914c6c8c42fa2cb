// The formats the sound tests write and read back, one row each: every
// named entry of libsndfile's simple-format list, and others.

function formats = sound_test_formats()
    // format name, highest channel count tested (1, 2, 8 up to it), how values
    // come back: "intN" exactly once they lie on the N-bit grid (lossless),
    // "stepN" within one N-bit step of it (codecs that round on the way),
    // "float" within float precision, "exact", "law" (u-law, A-law), "lossy"
    // within a relative RMS error; whether the codec pads the last block
    // with extra frames ("pad"); and the rate, for formats that take only
    // some, or read back only one ("" where any rate will do).
    formats = [
        // named entries of libsndfile's simple-format list that sfread can read back
        "wav-int16"      "8" "int16"  "" ""
        "wav-float"      "8" "float"  "" ""
        "wav-uint8"      "8" "int8"   "" ""
        "wav-ima_adpcm"  "2" "lossy"  "pad" ""
        "wav-ms_adpcm"   "2" "lossy"  "pad" ""
        "aiff-int16"     "8" "int16"  "" ""
        "aiff-float"     "8" "float"  "" ""
        "aiff-int8"      "8" "int8"   "" ""
        "au-int16"       "8" "int16"  "" ""
        "au-ulaw"        "8" "law"    "" ""
        "caf-int16"      "8" "int16"  "" ""
        "flac-int16"     "8" "int16"  "" ""
        "ogg-vorbis"     "8" "lossy"  "" ""
        // others
        "wav-int24"      "8" "int24"  "" ""
        "wav-int32"      "8" "int32"  "" ""
        "wav-double"     "8" "exact"  "" ""
        "wav-ulaw"       "8" "law"    "" ""
        "wav-alaw"       "8" "law"    "" ""
        "wav-gsm610"     "1" "lossy"  "pad" ""
        "wavx-int16"     "8" "int16"  "" ""
        "wavx-float"     "8" "float"  "" ""
        "aiff-int24"     "8" "int24"  "" ""
        "aiff-int32"     "8" "int32"  "" ""
        "aiff-uint8"     "8" "int8"   "" ""
        "aiff-double"    "8" "exact"  "" ""
        "aiff-alaw"      "8" "law"    "" ""
        "aiff-dwvw_16"   "1" "step16" "" ""
        "au-int8"        "8" "int8"   "" ""
        "au-int24"       "8" "int24"  "" ""
        "au-int32"       "8" "int32"  "" ""
        "au-float"       "8" "float"  "" ""
        "au-double"      "8" "exact"  "" ""
        "au-alaw"        "8" "law"    "" ""
        "au-g721_32"     "1" "lossy"  "pad" ""
        "flac-int8"      "8" "int8"   "" ""
        "flac-int24"     "8" "int24"  "" ""
        "w64-int16"      "8" "int16"  "" ""
        "w64-int24"      "8" "int24"  "" ""
        "w64-float"      "8" "float"  "" ""
        "w64-double"     "8" "exact"  "" ""
        "w64-ms_adpcm"   "2" "lossy"  "pad" ""
        "caf-int8"       "8" "int8"   "" ""
        "caf-int24"      "8" "int24"  "" ""
        "caf-int32"      "8" "int32"  "" ""
        "caf-float"      "8" "float"  "" ""
        "caf-double"     "8" "exact"  "" ""
        "caf-alaw"       "8" "law"    "" ""
        "rf64-int16"     "8" "int16"  "" ""
        "rf64-int24"     "8" "int24"  "" ""
        "rf64-int32"     "8" "int32"  "" ""
        "rf64-float"     "8" "float"  "" ""
        "rf64-double"    "8" "exact"  "" ""
        "rf64-ulaw"      "8" "law"    "" ""
        "nist-int16"     "8" "int16"  "" ""
        "ircam-float"    "8" "float"  "" ""
        "mat5-double"    "8" "exact"  "" ""
        "mat4-int16"     "8" "int16"  "" ""
        "paf-int24"      "8" "int24"  "pad" ""
        "pvf-int32"      "8" "int32"  "" ""
        "svx-int16"      "1" "int16"  "" ""
        "voc-int16"      "2" "int16"  "" ""
        "htk-int16"      "1" "int16"  "" ""
        "avr-int16"      "2" "int16"  "" ""
        "sd2-int24"      "8" "int24"  "" ""
        "mpc2k-int16"    "2" "int16"  "" ""
        "wfe-alaw"       "1" "law"    "" "8000"
        // libsndfile 1.2's codecs; MPEG and Opus take only their own rates
        "mpeg-layer3"    "2" "lossy"  ""    "44100"
        "ogg-opus"       "2" "lossy"  ""    "48000"
        "caf-alac_16"    "8" "int16"  ""    ""
        "caf-alac_20"    "8" "int20"  ""    ""
        "caf-alac_24"    "8" "int24"  ""    ""
        "caf-alac_32"    "8" "int32"  ""    ""
        "wav-nms_adpcm_16" "1" "lossy" "pad" ""
        "wav-nms_adpcm_24" "1" "lossy" "pad" ""
        "wav-nms_adpcm_32" "1" "lossy" "pad" ""
        // the other coders: every subtype libsndfile writes, in one format each
        "aiff-ima_adpcm" "2" "lossy"  "pad" ""
        "aiff-gsm610"    "1" "lossy"  "pad" ""
        "aiff-dwvw_24"   "1" "step24" ""    ""
        "wav-g721_32"    "1" "lossy"  "pad" ""
        "au-g723_24"     "1" "lossy"  "pad" ""
        "au-g723_40"     "1" "lossy"  "pad" ""
        "xi-dpcm_8"      "1" "step8"  ""    "44100"
        "xi-dpcm_16"     "1" "step16" ""    "44100"
        "sds-int16"      "1" "step16" ""    ""  // its int32 reads stray from its doubles
        "paf-int16"      "8" "int16"  ""    ""
        ];
endfunction

// The bits of a kind's grid: N for "intN" and "stepN", else 0.
function bits = sound_kind_bits(kind)
    bits = 0;
    if or(part(kind, 1:3) == ["int" "ste"]) then
        bits = evstr(part(kind, 5 - bool2s(part(kind, 1:3) == "int"):length(kind)));
    end
endfunction

// Samples as a row of that kind is written: on its grid where it has one.
function x = sound_on_grid(kind, x)
    bits = sound_kind_bits(kind);
    if bits > 0 then
        x = round(x * 2^(bits - 1)) / 2^(bits - 1);
    end
endfunction

// Whether samples read back agree with those written, as the kind says.
function ok = sound_values_agree(kind, y, x)
    bits = sound_kind_bits(kind);
    select part(kind, 1:3)
    case "exa" then
        ok = and(y == x);
    case "int" then
        ok = and(y == x);
    case "ste" then
        ok = max(abs(y - x)) <= 2^-(bits - 1);
    case "flo" then
        ok = max(abs(y - x)) <= 2^-24;
    case "law" then
        ok = max(abs(y - x)) <= 0.02;
    else
        ok = sqrt(sum((y - x).^2) / sum(x.^2)) <= 0.15;
    end
endfunction

// The raw subtypes libsndfile reads and writes headerless, one row each:
// subtype, python-soundfile's name for it, how values come back (as in
// sound_test_formats), channels it takes at most, "pad" where the codec
// fills its last block, "offset" where samples have a fixed size.
function raws = sound_raw_formats()
    raws = [
        "int8"         "PCM_S8"       "int8"   "8" ""    "offset"
        "uint8"        "PCM_U8"       "int8"   "8" ""    "offset"
        "int16"        "PCM_16"       "int16"  "8" ""    "offset"
        "int24"        "PCM_24"       "int24"  "8" ""    "offset"
        "int32"        "PCM_32"       "int32"  "8" ""    "offset"
        "float"        "FLOAT"        "float"  "8" ""    "offset"
        "double"       "DOUBLE"       "exact"  "8" ""    "offset"
        "ulaw"         "ULAW"         "law"    "8" ""    "offset"
        "alaw"         "ALAW"         "law"    "8" ""    "offset"
        "gsm610"       "GSM610"       "lossy"  "1" "pad" ""
        "vox_adpcm"    "VOX_ADPCM"    "lossy"  "1" "pad" ""
        "dwvw_12"      "DWVW_12"      "step12" "1" "pad" ""
        "dwvw_16"      "DWVW_16"      "step16" "1" "pad" ""
        "dwvw_24"      "DWVW_24"      "step24" "1" "pad" ""
        "nms_adpcm_16" "NMS_ADPCM_16" "lossy"  "1" "pad" ""
        "nms_adpcm_24" "NMS_ADPCM_24" "lossy"  "1" "pad" ""
        "nms_adpcm_32" "NMS_ADPCM_32" "lossy"  "1" "pad" ""
    ];
endfunction
