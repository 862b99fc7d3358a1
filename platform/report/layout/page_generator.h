// Page generation: the template's bands laid out over the records of the
// report's pipeline into the page model, once per print.
//
// A page holds, from its top margin down: the title (on the first page),
// the page header, detail bands (one per record of the template's
// DataPipeline; one in all when the report names no pipeline) and, after
// the last record, the summary; the page footer stands at the bottom
// margin. A band that does not fit above the footer starts a new page (a
// band taller than an empty page is printed cut off). With no record, the
// report has no page, or one blank page when its no-data behaviour asks.
//
// Element texts: a label its caption; a data text its pipeline's field
// (the report's pipeline when it names none) under its display format; a
// calculated text its expression's value under its display format. A
// missing pipeline or field, or a failing calculation, raises EReportError
// naming the element.
#pragma once

#include <memory>
#include <vector>

#include "platform/report/data/report_pipeline.h"
#include "platform/report/layout/page_model.h"
#include "platform/report/template/report_template.h"

namespace diridi {

using TReportPipelines = std::vector<std::unique_ptr<TReportPipeline>>;

// The pipeline named Name (any case), nullptr when there is none.
TReportPipeline* FindPipeline(const TReportPipelines& Pipelines, const AnsiString& Name);

TPageModel GeneratePages(const TReportTemplate& Template, const TReportPipelines& Pipelines, const std::string& Title);

}  // namespace diridi
