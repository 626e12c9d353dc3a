#include "commands.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void outputCommand(command output, std::FILE* out) {
    if (output.length <= 0) {
        return;
    }
    std::fwrite(output.command, 1, static_cast<std::size_t>(output.length), out);
}

void outputFormatted(std::FILE* out, const char* format, ...) {
    std::array<char, 256> dcTemp{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(dcTemp.data(), dcTemp.size(), format, args);
    va_end(args);
    std::fwrite(dcTemp.data(), 1, std::strlen(dcTemp.data()), out);
}

namespace {

// The tear-off and label-top settings count half units of 8 dots around the
// neutral 20; the commands take the offset in dots. Computed in 64 bits so
// that no setting can overflow; the sign is part of the template.
void outputTearoff(int32_t t, std::FILE* out) {
    const int64_t position = t;
    if (position > 20) {
        outputFormatted(out, "~TA%.3lld", static_cast<long long>((position - 20) * 4));
    } else if (position < 20) {
        outputFormatted(out, "~TA-%.3lld", static_cast<long long>((20 - position) * 4));
    } else {
        outputCommand(btAdjustTearoff, out);
    }
}

void outputLabelTop(int32_t p, std::FILE* out) {
    const int64_t position = p;
    if (position > 20) {
        outputFormatted(out, "^LT%lld", static_cast<long long>((position - 20) * 4));
    } else if (position < 20) {
        outputFormatted(out, "^LT-%lld", static_cast<long long>((20 - position) * 4));
    } else {
        outputCommand(btAdjustTop, out);
    }
}

command pauseCommand(int32_t pause) {
    if (pause == 1) {
        return btPause_AfterJob;
    }
    if (pause == 2) {
        return btPause_AfterLabel;
    }
    return btPause_No;
}

// A solid box over the whole graphic, printed in reverse mode, inverts it.
void outputInverseBox(int32_t lWidth, int32_t lHeight, std::FILE* out) {
    const int64_t width = static_cast<int64_t>(lWidth) * 8;
    outputCommand(btInverse[1], out);
    outputFormatted(out, "^FO%d,%d", 0, 0);
    outputFormatted(out, "^GB%lld,%lld,%lld", static_cast<long long>(width),
                    static_cast<long long>(lHeight), static_cast<long long>((width + 1) / 2));
    outputCommand(btFieldSeparate, out);
    outputCommand(btInverse[0], out);
}

}  // namespace

void jobSetup(settings_ settings, std::FILE* out) {
    outputCommand(btChangeCmmd, out);
    outputCommand(btStartFormat, out);
    outputTearoff(settings.tearoffposition, out);
    outputCommand(btBackFeed[2], out);
    outputLabelTop(settings.printposition, out);
    outputCommand(selectCommand(btPaperType, settings.pagetype), out);
    if (settings.printtype >= 0 && settings.printtype <= 1) {
        outputCommand(btThermal[static_cast<std::size_t>(settings.printtype)], out);
    }
    outputCommand(selectCommand(btRote180, settings.imagecontrol), out);
    outputCommand(selectCommand(btMirror, settings.mirror), out);
    outputCommand(btLabelHome, out);
    outputCommand(btResolution, out);
    if (settings.printspeed != 5) {
        outputCommand(selectCommand(btSpeed, settings.printspeed), out);
    }
    outputCommand(selectCommand(btDarkness, settings.density), out);
    outputCommand(btUpdateConfig, out);
    outputCommand(btInverse[0], out);
    outputCommand(btInterFont, out);
    outputCommand(btEndFormat, out);
}

void endPage(settings_ settings, int32_t iPaperWidth, int32_t iPaperHeight, int32_t lWidth,
             int32_t lHeight, std::FILE* out) {
    outputCommand(btStartFormat, out);
    outputCommand(selectCommand(btOperationMode, settings.outpagemode), out);
    outputFormatted(out, "^PW%d", iPaperWidth);
    outputFormatted(out, "^LL%d", iPaperHeight);
    outputCommand(btAdjustPosition, out);
    // The y of a typeset position is the field's bottom edge: the graphic,
    // lHeight rows tall, starts at the top of the label.
    outputFormatted(out, "^FT%d,%d", 0, lHeight);
    outputCommand(btMagnify, out);
    outputCommand(btFieldSeparate, out);
    if (settings.inverse == 1) {
        outputInverseBox(lWidth, lHeight, out);
    }
    outputCommand(pauseCommand(settings.pause), out);
    outputCommand(btEndFormat, out);

    outputCommand(btStartFormat, out);
    outputCommand(btDelete, out);
    outputCommand(btFieldSeparate, out);
    outputCommand(btEndFormat, out);
}
