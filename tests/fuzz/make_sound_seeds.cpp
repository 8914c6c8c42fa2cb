// Writes the small sound files that seed the file-reading fuzz targets: one
// per format libsndfile writes here, a few frames each, with texts where the
// format holds them. Run by hand when the set should change:
//   build/tests/fuzz/fuzz_make_sound_seeds tests/fuzz/corpus/<target>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
    // Also the file name inside the target directory, and the label of the messages on stderr.
    const char* name;
    int format;
    int channels;
};

// Each row pairs a container with an encoding and a channel count that libsndfile has to accept
// together; a combination it refuses is reported when the file is opened and makes the run exit
// with 1.
const Seed SEEDS[] = {
    { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2 },
    { "uint8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1 },
    { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2 },
    { "ima_adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1 },
    { "ms_adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2 },
    { "gsm610.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1 },
    { "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1 },
    { "pcm24.wavx", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 3 },
    { "pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2 },
    { "float.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1 },
    { "dwvw_12.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_12, 1 },
    { "alaw.au", SF_FORMAT_AU | SF_FORMAT_ALAW, 1 },
    { "g721_32.au", SF_FORMAT_AU | SF_FORMAT_G721_32, 1 },
    { "pcm24.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 2 },
    { "pcm16.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1 },
    { "pcm16.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 2 },
    { "uint8.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_U8, 1 },
    { "float.ircam", SF_FORMAT_IRCAM | SF_FORMAT_FLOAT, 2 },
    { "pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2 },
    { "double.mat4", SF_FORMAT_MAT4 | SF_FORMAT_DOUBLE, 2 },
    { "pcm16.mat5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 1 },
    { "pcm16.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 1 },
    { "dpcm_16.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1 },
    { "pcm16.htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1 },
    { "pcm16.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1 },
    { "pcm16.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2 },
    { "pcm16.sd2", SF_FORMAT_SD2 | SF_FORMAT_PCM_16, 2 },
    { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2 },
    { "pcm24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2 },
    { "pcm16.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1 },
    { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1 },
    { "pcm16.mpc2k", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 2 },
    { "pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2 },
};

// Frames, not samples: a two-channel seed gets 64 * 2 = 128 values.
constexpr int FRAMES = 64;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (const Seed& seed : SEEDS) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = seed.channels;
        info.format = seed.format;
        // One refused format does not stop the others: it is counted, and the loop goes on with
        // the next seed.
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr) {
            // With no handle to ask, a null argument makes libsndfile describe the last failed
            // open.
            std::fprintf(stderr, "%s: %s\n", seed.name, sf_strerror(nullptr));
            ++failures;
            continue;
        }
        // The texts are set before the first frame is written, so that they can go into a header
        // ahead of the sound. The results are ignored because some formats hold no texts.
        sf_set_string(file, SF_STR_TITLE, "Seed");
        sf_set_string(file, SF_STR_COMMENT, "for the fuzzer");
        std::vector<double> frames(static_cast<std::size_t>(FRAMES * seed.channels));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The index runs over interleaved samples, so the channels of a frame hold
            // neighbouring points of one sine. Its peak of 0.5 stays within full scale for the
            // integer formats.
            frames[i] = 0.5 * std::sin(0.3 * static_cast<double>(i));
        }
        sf_writef_double(file, frames.data(), FRAMES);
        sf_close(file);
        // libsndfile puts an SD2 file's resource fork beside it as "._<name>":
        // kept under a name that does not read as debris.
        const std::string fork = std::string(argv[1]) + "/._" + seed.name;
        // For pcm16.sd2 this turns "._pcm16.sd2" into "pcm16.sd2-resource-fork". The other formats
        // have no such file, so the rename fails there and its result is ignored. It comes after
        // sf_close, when libsndfile is done with the files.
        std::rename(fork.c_str(), (path + "-resource-fork").c_str());
    }
    return failures == 0 ? 0 : 1;
}
