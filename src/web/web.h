// The navigator: the page that plays a disc in a browser (its files built into the tool),
// the data it reads, a local web server for one image, and the export to a folder.
#pragma once

namespace pbc::web {} // namespace pbc::web
