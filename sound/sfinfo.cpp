// info = sfinfo(path [, options]): what a sound file holds, without reading
// a sample: a struct of its frames, rate, channels, sections, duration,
// seekability, format name and metadata texts, then its markers, loops,
// instrument, loop info, Broadcast WAV and cart chunks, channel map and
// peaks. The options give the layout of a headerless file.

#include <iterator>
#include <vector>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "gateway/read_options_argument.h"
#include "metadata/metadata_keys.h"
#include "sound/file_markers.h"
#include "sound/handle_forms.h"
#include "sound/reader.h"
#include "sound/sfinfo.h"

namespace {

// The name: as sfread takes it.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };
constexpr int OPTIONS_POSITION = 2;

struct EnvironmentRelease {
    void operator()(StructEnvironment* environment) const { free_struct_environment(environment); }
};

// The host's value of a marker field; null when the host could not make it.
ScilabValue new_info_value(StructEnvironment* environment, const InfoValue& value)
{
    switch (value.kind) {
    case InfoValue::Kind::Empty:
        return new_empty_value(environment);
    case InfoValue::Kind::Numbers:
        return new_double_matrix_value(environment, value.rows, value.columns, value.numbers.data());
    case InfoValue::Kind::Texts: {
        std::vector<const char*> texts;
        for (const std::string& text : value.texts) {
            texts.push_back(text.c_str());
        }
        return new_text_matrix_value(environment, value.rows, value.columns, texts.data());
    }
    case InfoValue::Kind::Boolean:
        return new_boolean_value(environment, value.boolean);
    case InfoValue::Kind::Struct:
        break;
    }
    ScilabValue structure = new_struct_value(environment);
    for (const auto& [name, field] : value.fields) {
        if (structure == nullptr || !set_struct_field(environment, structure, name, new_info_value(environment, field))) {
            return nullptr;
        }
    }
    return structure;
}

// The fields of the struct, filled from the record and, for the markers,
// the open file; false when the host could not make one of them.
bool fill_info(StructEnvironment* environment, ScilabValue info, const SoundDescription& sound, SNDFILE* file)
{
    HeapText formatName(format_code_to_name(sound.format));
    if (!formatName) {
        return false;
    }
    const struct {
        const char* field;
        double value;
    } numbers[] = {
        { "frames", sound.frames },     { "rate", sound.rate },         { "channels", sound.channels },
        { "sections", sound.sections }, { "duration", sound.duration },
    };
    bool filled = true;
    for (const auto& number : numbers) {
        filled = filled && set_struct_field(environment, info, number.field, new_double_value(environment, number.value));
    }
    filled = filled && set_struct_field(environment, info, "seekable", new_boolean_value(environment, sound.seekable)) &&
             set_struct_field(environment, info, "format", new_text_value(environment, formatName.get()));
    ScilabValue texts = filled ? new_struct_value(environment) : nullptr;
    filled = filled && set_struct_field(environment, info, "texts", texts);
    for (std::size_t i = 0; i < std::size(METADATA_KEYS); ++i) {
        const char* text = sound.texts[i];
        if (filled && text != nullptr && text[0] != '\0') {
            filled = set_struct_field(environment, texts, METADATA_KEYS[i].key, new_text_value(environment, text));
        }
    }
    InfoValue markers;
    filled = filled && read_marker_fields(file, &markers) == Status::Done;
    for (const auto& [name, field] : markers.fields) {
        filled = filled && set_struct_field(environment, info, name, new_info_value(environment, field));
    }
    return filled;
}

}  // namespace

int output_sound_info(const char* commandName, const SoundDescription& sound, SNDFILE* file, const HandlePlace* place)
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
        made = fill_info(env, info, sound, file);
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
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 1, 2)) {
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
    RawLayout layout;
    bool raw = false;
    if (*getNbInputArgument(pvApiCtx) > 1 && !fetch_read_options(commandName, OPTIONS_POSITION, &layout, &raw)) {
        return 0;
    }
    SoundDescription sound;
    OpenReason reason;
    const Status described = describe_sound(SoundSource{ fileName.get(), raw ? &layout : nullptr }, &sound, &reason);
    if (described == Status::HasHeader) {
        report_own_header(commandName, OPTIONS_POSITION, fileName.get(), sound.format);
        return 0;
    }
    if (described != Status::Done) {
        Scierror(999, gettext("%s: couldn't open file %s : %s"), commandName, fileName.get(), reason.text);
        return 0;
    }
    fileName.reset();
    return output_sound_info(commandName, sound, sound.file.get(), nullptr);
}
