/*
 * Builds a saved package from a source Reader. With no changes, the source file is copied whole.
 * Otherwise a Writer copies each unchanged entry, writes each replaced one anew in its place,
 * appends the added ones stamped with the current local time, and closes with the source archive's
 * comment. saveArchive runs the caller's write into an AtomicOutput and commits only if it
 * returns. writeArchive turns ZipError and PartError into EngineError of kind Damaged that names
 * the target.
 */
#include "engine/package/ZipRewrite.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/package/XmlPart.h"
#include "engine/package/ZipReader.h"
#include "engine/package/ZipWriter.h"

#include <algorithm>
#include <ctime>

namespace quillset::engine::zip {

std::pair<std::uint16_t, std::uint16_t> dosNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = std::max(local.tm_year + 1900, 1980);
    // DOS time packs the hour from bit 11, the minute from bit 5 and seconds halved, at 2-second
    // resolution: 14:30:45 gives (14<<11)|(30<<5)|22 = 29654.
    auto time = std::uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // DOS date packs years since 1980 from bit 9, the month 1 to 12 from bit 5, and the day. Years
    // before 1980 were clamped to 1980 above, since the field cannot hold them.
    auto date = std::uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

void rewrite(const Reader& reader, AtomicOutput& out, const Rewrite& changes)
{
    if (changes.empty()) {
        reader.copyAll(out);
        return;
    }
    Writer writer(out);
    const auto& entries = reader.entries();
    // Rewrite.replaced is keyed by the entry's index in reader.entries(), so i is converted to int
    // for the lookup.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto found = changes.replaced.find(int(i)); found != changes.replaced.end())
            writer.add(entries[i], found->second);
        else
            writer.copy(reader, entries[i]);
    }
    auto [time, date] = dosNow();
    // Added entries follow every source entry, in vector order. Each is deflated and carries only
    // a name and the current time; other fields keep Entry's defaults.
    for (const auto& [name, data] : changes.added) {
        Entry entry;
        entry.name = name;
        entry.method = 8;
        entry.time = time;
        entry.date = date;
        writer.add(entry, data);
    }
    // The source's archive comment is carried over into the new end record.
    writer.finish(reader.comment());
}

void saveArchive(const std::string& source, const std::string& target, const SaveOptions& options,
                 const std::function<void(AtomicOutput&)>& write)
{
    AtomicOutput out(target, source, options);
    writeArchive(source, target, out, write);
    // commit is reached only when writeArchive returns normally; an exception leaves the target
    // uncommitted.
    out.commit();
}

void writeArchive(const std::string& source, const std::string& target, AtomicOutput& out,
                  const std::function<void(AtomicOutput&)>& write)
{
    // Only these two exception types are translated; any other propagates unchanged.
    try {
        write(out);
    } catch (const ZipError& error) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + target + "\": the source \"" + source +
                                                  "\" cannot be read (" + error.what() + ")");
    } catch (const PartError& error) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + target + "\": a part " + error.what());
    }
}

} // namespace quillset::engine::zip
