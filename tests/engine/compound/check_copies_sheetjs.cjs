// Reads the corpus copies' properties with SheetJS (the npm package "xlsx"), a reader independent of ours.
// Usage: node check_copies_sheetjs.cjs VALUES_TSV XLSX_MODULE_FOLDER
const fs = require("fs");
const XLSX = require(process.argv[3]);

// Names in the user-defined section's dictionary of a file (read here, not through SheetJS).
function userDefinedNames(path) {
    const container = XLSX.CFB.read(path, {type: "file"});
    const entry = XLSX.CFB.find(container, "\u0005DocumentSummaryInformation");
    if (!entry || !entry.content) return [];
    const b = Buffer.from(entry.content);
    const u32 = (at) => b.readUInt32LE(at);
    const names = [];
    for (let s = 0; s < u32(24); ++s) {
        if (b.subarray(28 + 20 * s, 44 + 20 * s).toString("hex") !== "05d5cdd59c2e1b10939708002b2cf9ae") continue;
        const section = u32(44 + 20 * s);
        const pairs = [];
        for (let i = 0; i < u32(section + 4); ++i) pairs.push([u32(section + 8 + 8 * i), u32(section + 12 + 8 * i)]);
        const codePageAt = pairs.find(([pid]) => pid === 1);
        const unicode = codePageAt && b.readUInt16LE(section + codePageAt[1] + 4) === 1200;
        const dictionary = pairs.find(([pid]) => pid === 0);
        if (!dictionary) continue;
        let at = section + dictionary[1];
        const count = u32(at);
        at += 4;
        for (let i = 0; i < count; ++i) {
            const length = u32(at + 4);
            const bytes = b.subarray(at + 8, at + 8 + (unicode ? 2 * length : length));
            names.push((unicode ? bytes.toString("utf16le") : bytes.toString("latin1")).replace(/\0+$/, ""));
            at += 8 + (unicode ? (2 * length + 3) & ~3 : length);
        }
    }
    return names;
}

const names = ["Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"];
let checked = 0, skipped = 0, failures = 0;
for (const line of fs.readFileSync(process.argv[2], "utf8").split("\n")) {
    if (!line) continue;
    const [copy, source, ...values] = line.split("\t");
    // Some sources hold property sets SheetJS cannot parse itself (odd or fuzzed files): nothing to compare.
    try {
        XLSX.readFile(source, {bookProps: true, WTF: true});
    } catch (error) {
        console.log(`${source}: skipped, SheetJS cannot read the source (${error.message})`);
        skipped++;
        continue;
    }
    let props, custom;
    try {
        props = XLSX.readFile(copy, {bookProps: true, WTF: true}).Props || {};
        custom = userDefinedNames(source);
    } catch (error) {
        console.log(`${copy}: SheetJS cannot read the copy (${error.message})`);
        failures++;
        continue;
    }
    names.forEach((name, i) => {
        // SheetJS lets a user-defined property of the same name ("Manager", say) hide the built-in one.
        if (custom.includes(name)) {
            console.log(`${copy}: ${name} not compared, a user-defined property has that name`);
            return;
        }
        if ((props[name] || "") !== values[i]) {
            console.log(`${copy}: ${name} is ${JSON.stringify(props[name])}, expected ${JSON.stringify(values[i])}`);
            failures++;
        }
    });
    checked++;
}
console.log(`checked ${checked} copies, skipped ${skipped}, ${failures} failures`);
process.exit(failures || checked === 0 ? 1 : 0);
