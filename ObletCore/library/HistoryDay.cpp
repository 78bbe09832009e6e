/*
 * Works out on which calendar day a moment falls in a given zone, and writes that day or its time
 * of day in a locale's style. Days fixes today, yesterday and the current year when it is built,
 * then answers each question through one ICU calendar that it moves about. Formatters and time
 * texts are made when first needed and kept, while the patterns behind them are shared by the
 * whole process under a lock. The const methods still change the calendar and these caches without
 * a lock, so one Days must not be used by two threads at once.
 */
#include "ObletCore/library/HistoryDay.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace oblet::HistoryDay {

namespace {

UDate toUDate(Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromUDate(UDate ms) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

// The caller owns the zone returned. ICU answers an unknown name with a zone that behaves as GMT,
// not with null.
icu::TimeZone* makeZone(std::string_view name) {
    if (name.empty()) {
        return icu::TimeZone::createDefault();
    }
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))));
}

icu::Locale makeLocale(std::string_view name) {
    if (name.empty()) {
        return icu::Locale::getDefault();
    }
    return icu::Locale(std::string(name).c_str());
}

// A Gregorian calendar in the zone; always usable (falls back to UTC internally).
std::unique_ptr<icu::Calendar> makeCalendar(std::string_view zone) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, so it is not deleted here.
    auto calendar = std::make_unique<icu::GregorianCalendar>(makeZone(zone), status);
    return calendar;
}

// Midnight, or the first moment of the day where a clock change skips midnight.
UDate startOfDay(icu::Calendar& calendar, UDate when) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(when, status);
    // Year and day of the year are enough to name a day: 14:05 on 1 February 2024 gives 2024 and
    // 32. They must be read before clear(), which wipes every field so that hour, minute, second
    // and millisecond resolve to zero. The extended year needs no era beside it.
    int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
    int32_t dayOfYear = calendar.get(UCAL_DAY_OF_YEAR, status);
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_DAY_OF_YEAR, dayOfYear);
    // A skipped midnight resolves to the first valid time after it.
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // Setting fields computes nothing yet; getTime resolves them, so the skipped-time option has
    // to be in place by now. The calendar is left on this day, and callers set its time again
    // before reading other fields.
    UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? start : when;
}

enum class Pattern { day, dayWithYear, time };

// Working out a locale's pattern costs most of a millisecond; a list is rebuilt on every
// keystroke, so each pattern is worked out once per process.
icu::UnicodeString patternOf(const icu::Locale& locale, Pattern kind) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, Pattern>, icu::UnicodeString> known;
    const std::pair<std::string, Pattern> key{locale.getName(), kind};
    {
        // The lock is let go while the pattern is worked out. Two threads may then both compute
        // the same one, and emplace keeps whichever came first.
        std::lock_guard lock(mutex);
        if (auto found = known.find(key); found != known.end()) {
            return found->second;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern;
    if (kind == Pattern::time) {
        std::unique_ptr<icu::DateFormat> format(
            icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
        // createTimeInstance returns the base class, and only SimpleDateFormat can give its
        // pattern. When there is none, the 24-hour form stands in.
        if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get())) {
            simple->toPattern(pattern);
        }
        if (pattern.isEmpty()) {
            pattern = u"HH:mm";
        }
    } else {
        const bool withYear = kind == Pattern::dayWithYear;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status) && generator) {
            // The letters name the wanted fields, not their order: the generator arranges them as
            // the locale does, for instance month before day in US English.
            pattern = generator->getBestPattern(withYear ? u"EEEEdMMMMyyyy" : u"EEEEdMMMM", status);
        }
        if (U_FAILURE(status) || pattern.isEmpty()) {
            pattern = withYear ? u"EEEE d MMMM y" : u"EEEE d MMMM";
        }
    }
    std::lock_guard lock(mutex);
    known.emplace(key, pattern);
    return pattern;
}

} // namespace

struct Days::Parts {
    std::unique_ptr<icu::Calendar> calendar; // its time changes with every question
    icu::Locale locale;
    UDate today = 0;
    UDate yesterday = 0;
    int32_t thisYear = 0;
    std::unique_ptr<icu::SimpleDateFormat> sameYear; // made on first use
    std::unique_ptr<icu::SimpleDateFormat> otherYear;
    std::unique_ptr<icu::SimpleDateFormat> time;
    // The time texts already made, by local minute of the day.
    std::vector<std::string> times = std::vector<std::string>(24 * 60);

    std::unique_ptr<icu::SimpleDateFormat> format(Pattern kind) {
        UErrorCode status = U_ZERO_ERROR;
        auto made =
            std::make_unique<icu::SimpleDateFormat>(patternOf(locale, kind), locale, status);
        // A new formatter uses the process's default zone. Without this, texts could name another
        // day or hour than the calendar computes.
        made->setTimeZone(calendar->getTimeZone());
        return made;
    }
};

Days::Days(Date now, std::string_view timeZone, std::string_view locale)
    : parts(std::make_unique<Parts>()) {
    parts->calendar = makeCalendar(timeZone);
    parts->locale = makeLocale(locale);
    icu::Calendar& calendar = *parts->calendar;
    UErrorCode status = U_ZERO_ERROR;
    parts->today = startOfDay(calendar, toUDate(now));
    // One calendar day back, so days of 23 or 25 hours count as one.
    calendar.setTime(parts->today, status);
    calendar.add(UCAL_DATE, -1, status);
    // Going back a day keeps the wall time, so when today began at 01:00 because midnight was
    // skipped, this lands on 01:00 yesterday; startOfDay takes it to that day's own beginning.
    parts->yesterday = U_SUCCESS(status) ? startOfDay(calendar, calendar.getTime(status)) : -1;
    status = U_ZERO_ERROR;
    // The calendar still stands on yesterday, which on 1 January would give the previous year.
    calendar.setTime(parts->today, status);
    parts->thisYear = calendar.get(UCAL_EXTENDED_YEAR, status);
}

Days::~Days() = default;

Date Days::start(Date date) const {
    // Capping at today's start puts a date from a later day under today, so label() reads "Today"
    // for it.
    return fromUDate(std::min(startOfDay(*parts->calendar, toUDate(date)), parts->today));
}

std::string Days::label(Date date) const {
    const UDate day = toUDate(start(date));
    // Exact comparison of doubles works here because both are day starts in whole milliseconds,
    // found with the same calendar.
    if (day == parts->today) {
        return "Today";
    }
    if (day == parts->yesterday) {
        return "Yesterday";
    }
    UErrorCode status = U_ZERO_ERROR;
    parts->calendar->setTime(day, status);
    // With now on 2 January 2025, 30 December 2024 is written with its year. On 1 January, 31
    // December still reads "Yesterday", as that test comes first.
    const bool sameYear = parts->calendar->get(UCAL_EXTENDED_YEAR, status) == parts->thisYear;
    auto& format = sameYear ? parts->sameYear : parts->otherYear;
    if (!format) {
        format = parts->format(sameYear ? Pattern::day : Pattern::dayWithYear);
    }
    icu::UnicodeString text;
    format->format(day, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string Days::time(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    const UDate when = toUDate(date);
    int32_t raw = 0;
    int32_t dst = 0;
    // The false says that the moment is in UTC, not local time; raw and dst come back in
    // milliseconds.
    parts->calendar->getTimeZone().getOffset(when, false, raw, dst, status);
    // The wall clock's minute of the day; every date of that minute reads the same.
    const auto local = static_cast<std::int64_t>(when) + raw + dst;
    // 23:30 UTC at one hour ahead is minute 1470 of its UTC day, and the remainder 30 means 00:30.
    // Before 1970 the first remainder can be negative; adding a day and reducing again keeps the
    // index within 0 to 1439.
    const auto minute = ((local / 60000) % (24 * 60) + 24 * 60) % (24 * 60);
    std::string& cached = parts->times[static_cast<std::size_t>(minute)];
    if (!cached.empty()) {
        return cached;
    }
    if (!parts->time) {
        parts->time = parts->format(Pattern::time);
    }
    icu::UnicodeString text;
    parts->time->format(when, text);
    // toUTF8String appends, which is right only because the slot is empty at this point.
    text.toUTF8String(cached);
    return cached;
}

Date start(Date date, Date now, std::string_view timeZone) {
    // The locale can stay empty since start() formats nothing. Each call builds a whole Days, so
    // loops should keep one instead.
    return Days(now, timeZone, {}).start(date);
}

std::string label(Date date, Date now, std::string_view timeZone, std::string_view locale) {
    return Days(now, timeZone, locale).label(date);
}

} // namespace oblet::HistoryDay
