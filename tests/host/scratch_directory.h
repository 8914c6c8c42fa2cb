#pragma once
// A directory of its own for each test, removed with what it holds afterwards.

#include <sndfile.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class ScratchDirectoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/sonatil-host-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        directory = buffer.data();
        // sfsetstring's journals, apart from the files under test.
        journalDirectory = directory + "-journals";
        setenv("SONATIL_JOURNAL_DIR", journalDirectory.c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        std::filesystem::remove_all(journalDirectory, ignored);
        unsetenv("SONATIL_JOURNAL_DIR");
    }

    // The names of the journals that sfsetstring has left.
    std::vector<std::string> journals() const
    {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(journalDirectory, missing)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string path(const std::string& name) const { return directory + "/" + name; }

    // A small file of 16-bit samples at 8000 Hz written by libsndfile itself,
    // with these texts by slot. The texts follow the samples: libsndfile will
    // not reopen for writing a WAV file whose texts stand before them.
    std::string write_pcm16(const std::string& name, int format, int channels, int frames,
                            const std::map<int, std::string>& texts = {}) const
    {
        const std::string file = path(name);
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = channels;
        info.format = format;
        SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
        std::vector<short> samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<short>(i * 97);
        }
        sf_writef_short(handle, samples.data(), frames);
        for (const auto& [slot, text] : texts) {
            EXPECT_EQ(sf_set_string(handle, slot, text.c_str()), 0);
        }
        sf_close(handle);
        return file;
    }

    std::string directory;
    std::string journalDirectory;
};
