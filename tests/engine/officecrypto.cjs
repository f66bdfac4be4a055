// officecrypto-tool (npm), an independent reader and writer of encrypted Office Open XML files, for
// check_encrypted_libreoffice.py. The password is standard input's first line.
//   node officecrypto.cjs MODULE encrypt IN OUT [standard]
//   node officecrypto.cjs MODULE decrypt IN OUT
const fs = require("fs");
const [moduleFolder, command, input, output, type] = process.argv.slice(2);
const officeCrypto = require(moduleFolder);
const password = fs.readFileSync(0, "utf8").split(/\r?\n/)[0];

(async () => {
    const data = fs.readFileSync(input);
    const options = type === "standard" ? {password, type: "standard"} : {password};
    const result = command === "encrypt" ? officeCrypto.encrypt(data, options)
                                         : await officeCrypto.decrypt(data, {password});
    fs.writeFileSync(output, result);
})().catch((error) => {
    console.error(String(error));
    process.exit(1);
});
