// Validates OpenAPI 2.0 documents with an independent parser: the format's schema, then every
// "$ref". The parser package is installed on first use into a cache folder, so later runs need
// no network.
// Usage: node validate_openapi.mjs <cache folder> <document.json>...
// Exit status: 0 all valid, 1 a document is invalid or the install failed, 2 usage,
// 77 skipped because npm is not installed.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const kPackage = '@apidevtools/swagger-parser';
const kVersion = '13.0.0';
const kSkipped = 77;

const [cacheDir, ...documents] = process.argv.slice(2);
if (!cacheDir || documents.length === 0) {
  console.error('usage: validate_openapi.mjs <cache folder> <document.json>...');
  process.exit(2);
}
const prefix = path.resolve(cacheDir);

if (!existsSync(path.join(prefix, 'node_modules', ...kPackage.split('/'), 'package.json'))) {
  const npm = spawnSync(
      'npm', ['install', '--prefix', prefix, '--no-audit', '--no-fund', `${kPackage}@${kVersion}`],
      {stdio: 'inherit'});
  if (npm.error && npm.error.code === 'ENOENT') {
    console.log('validate_openapi: npm is not installed, skipped');
    process.exit(kSkipped);
  }
  if (npm.status !== 0) {
    console.error(`validate_openapi: npm install of ${kPackage} into ${prefix} failed`);
    process.exit(1);
  }
}
const require = createRequire(path.join(prefix, 'node_modules', 'index.js'));
const SwaggerParser = require(kPackage);

let failed = false;
for (const document of documents) {
  try {
    const api = await SwaggerParser.validate(document);
    console.log(`${document}: valid, swagger ${api.swagger}, ${Object.keys(api.paths).length} paths`);
  } catch (err) {
    // A schema failure lists every violation; the first lines are enough to find the fault.
    const lines = String(err.message).split('\n');
    console.error(`${document}: ${lines.slice(0, 20).join('\n')}`);
    if (lines.length > 20) console.error(`  ... ${lines.length - 20} more lines`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
