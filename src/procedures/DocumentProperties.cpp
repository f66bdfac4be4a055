#include "procedures/DocumentProperties.h"

#include "job/FileWork.h"
#include "procedures/AppContext.h"
#include "procedures/PathHelpers.h"

namespace quillset {

DocumentProperties ReadDocumentProperties(AppContext& context, const QString& path)
{
    DocumentProperties read;
    read.path = path;
    try {
        job::FileWork work(context.spreadsheet);
        const job::FileDetails details = work.inspect(NativePath(path));
        read.format = QString::fromUtf8(details.format);
        for (const std::string& value : details.values)
            read.values << QString::fromUtf8(value);
        for (const engine::CustomProperty& property : details.custom)
            read.custom.append({QString::fromUtf8(property.name), QString::fromUtf8(property.type),
                                QString::fromUtf8(property.value)});
        if (details.customFault)
            read.customFailure = QString::fromUtf8(*details.customFault);
    } catch (const std::exception& e) {
        read.failure = QString::fromUtf8(e.what());
    }
    if (!read.failure.isEmpty()) {
        read.format.clear();
        read.values.clear();
        read.custom.clear();
    }
    return read;
}

} // namespace quillset
