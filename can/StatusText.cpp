#include "StatusText.h"

namespace {

// Copies `word` to `end` and returns the new end.
char* Append(char* end, const char* word)
{
    while (*word != '\0')
        *end++ = *word++;
    *end = '\0';
    return end;
}

struct ConditionWord {
    DriverStatus mask;
    DriverStatus value;
    const char* word;
};

// In the order the words appear; the code under ERRCODEMASK is compared whole.
constexpr ConditionWord ConditionWords[] = {
    {XMTFULL, XMTFULL, "XMTFULL "},
    {OVERRUN, OVERRUN, "OVERRUN "},
    {BUSLIGHT, BUSLIGHT, "BUSLIGHT "},
    {BUSHEAVY, BUSHEAVY, "BUSHEAVY "},
    {BUSOFF, BUSOFF, "BUSOFF "},
    {QRCVEMPTY, QRCVEMPTY, "QRCVEMPTY "},
    {QOVERRUN, QOVERRUN, "QOVERRUN "},
    {QXMTFULL, QXMTFULL, "QXMTFULL "},
    {REGTEST, REGTEST, "REGTEST "},
    {NOVXD, NOVXD, "NOVXD "},
    {ERRCODEMASK, HWINUSE, "HWINUSE "},
    {ERRCODEMASK, NETINUSE, "NETINUSE "},
    {ERRCODEMASK, ILLHW, "ILLHW "},
    {ERRCODEMASK, ILLCLIENT, "ILLCLIENT "},
    {ERRCODEMASK, ILLNET, "ILLNET "},
    {RESOURCE, RESOURCE, "RESOURCE "},
    {ILLPARAMTYPE, ILLPARAMTYPE, "ILLPARAMTYPE "},
    {ILLPARAMVAL, ILLPARAMVAL, "ILLPARAMVAL "},
};

}  // namespace

void StatusText(DriverStatus status, char* text)
{
    if (status == 0) {
        Append(text, "OK ");
        return;
    }
    char* end = Append(text, "->");
    for (const ConditionWord& condition : ConditionWords) {
        if ((status & condition.mask) == condition.value)
            end = Append(end, condition.word);
    }
}
