// The gateway entry: every command call from the host comes through here.

#include <new>

#include "gatewaystruct.hxx"
#include "gateway/command_table.h"

// The tracking tag of the context allocation: this gateway's name and line.
constexpr const char* CONTEXT_SOURCE_NAME = "gw_sonatil";
constexpr int CONTEXT_SOURCE_LINE = 31;

extern "C" int gw_sonatil_()
{
    const int functionIndex = com_[FUNCTION_INDEX_WORD];
    if (functionIndex < 1 || functionIndex > COMMAND_COUNT) {
        return 0;
    }
    const CommandRow& row = COMMAND_TABLE[functionIndex - 1];
    if (row.adapter == nullptr) {
        return 0;
    }

    // The context comes first: the input count is read through it.
    if (pvApiCtx == nullptr) {
        void* storage = MyHeapAlloc(sizeof(types::GatewayStruct), CONTEXT_SOURCE_NAME, CONTEXT_SOURCE_LINE);
        if (storage == nullptr) {
            return 0;
        }
        pvApiCtx = new (storage) types::GatewayStruct();
    }

    int* inputCount = getNbInputArgument(pvApiCtx);
    if (*inputCount < 0) {
        *inputCount = 0;
    }

    static_cast<types::GatewayStruct*>(pvApiCtx)->m_pstName = row.name;
    row.adapter(const_cast<char*>(row.name), row.routine);
    return 0;
}
