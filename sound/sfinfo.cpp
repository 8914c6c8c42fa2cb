// info = sfinfo(path): what a sound file holds, without reading a sample: a
// struct of its frames, rate, channels, sections, duration, seekability,
// format name and metadata texts.

#include <cmath>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "metadata/metadata_keys.h"
#include "sound/handle_forms.h"
#include "sound/reader.h"
#include "sound/sfinfo.h"

namespace {

// The name: as sfread takes it.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };

struct EnvironmentRelease {
    void operator()(StructEnvironment* environment) const { free_struct_environment(environment); }
};

// The fields of the struct, filled from the open file; false when the host
// could not make one of them.
bool fill_info(StructEnvironment* environment, ScilabValue info, SNDFILE* file, const SF_INFO& sound)
{
    // A length libsndfile cannot tell is unknown, never a failure.
    const double frames = frame_count_is_unknown(sound) ? std::nan("") : static_cast<double>(sound.frames);
    HeapText formatName(format_code_to_name(sound.format));
    if (!formatName) {
        return false;
    }
    bool filled = set_struct_field(environment, info, "frames", new_double_value(environment, frames)) &&
                  set_struct_field(environment, info, "rate", new_double_value(environment, sound.samplerate)) &&
                  set_struct_field(environment, info, "channels", new_double_value(environment, sound.channels)) &&
                  set_struct_field(environment, info, "sections", new_double_value(environment, sound.sections)) &&
                  set_struct_field(environment, info, "duration",
                                   new_double_value(environment, frames / sound.samplerate)) &&
                  set_struct_field(environment, info, "seekable", new_boolean_value(environment, sound.seekable)) &&
                  set_struct_field(environment, info, "format", new_text_value(environment, formatName.get()));
    ScilabValue texts = filled ? new_struct_value(environment) : nullptr;
    filled = filled && set_struct_field(environment, info, "texts", texts);
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        // libsndfile's text belongs to the handle: the host copies it here.
        const char* text = sf_get_string(file, row.slot);
        if (filled && text != nullptr && text[0] != '\0') {
            filled = set_struct_field(environment, texts, row.key, new_text_value(environment, text));
        }
    }
    return filled;
}

}  // namespace

int output_sound_info(const char* commandName, SNDFILE* file, const SF_INFO& sound, const HandlePlace* place)
{
    std::unique_ptr<StructEnvironment, EnvironmentRelease> environment(new_struct_environment(commandName));
    if (!environment) {
        report_no_memory(commandName);
        return 0;
    }
    // Scilab's structure API allocates with new: a failure must not leave here as an exception.
    bool made = false;
    try {
        StructEnvironment* env = environment.get();
        ScilabValue info = output_struct(env, commandName, 1);
        if (info == nullptr) {
            return 0;
        }
        made = fill_info(env, info, file, sound);
        if (made && place != nullptr) {
            made = set_struct_field(env, info, "position", new_double_value(env, place->position)) &&
                   set_struct_field(env, info, "mode", new_text_value(env, place->mode));
        }
    } catch (...) {
        made = false;
    }
    if (!made) {
        report_no_memory(commandName);
        return 0;
    }
    hand_outputs_back();
    return 0;
}

extern "C" int sci_sfinfo(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }
    const HandleCheck first = check_for_handle(1);
    if (first != HandleCheck::Other) {
        return first == HandleCheck::Handle ? sfinfo_of_handle(commandName) : 0;
    }
    HeapText fileName = fetch_file_name(commandName, 1, TEXT_RULES);
    if (!fileName) {
        return 0;
    }
    SoundReader reader;
    OpenReason reason;
    if (open_sound_reader(fileName.get(), &reader, &reason) != Status::Done) {
        Scierror(999, gettext("%s: couldn't open file %s : %s"), commandName, fileName.get(), reason.text);
        return 0;
    }
    fileName.reset();
    return output_sound_info(commandName, reader.file.get(), reader.info, nullptr);
}
