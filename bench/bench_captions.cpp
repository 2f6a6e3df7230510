// SPDX-License-Identifier: GPL-2.0-or-later
// Costs of the plug-in's own caption source, against a 33.3 ms frame at 30 fps:
//  - one caption change: lay the text out and paint it (Qt), then upload the
//    image as a texture (libobs's OpenGL device). Side by side: all of it on
//    the host's video thread, as the source once did it, and what of it the
//    video thread does now that painting and upload have a thread of their
//    own (taking the settings), and that thread's part;
//  - one video_render call drawing the uploaded texture (the CPU time the
//    host's render thread spends in it; the GPU works on asynchronously), and
//    one of a blank caption source.
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <string>

#include <QApplication>

#include <benchmark/benchmark.h>
#include <obs.hpp>

#include "captions/caption_look.h"
#include "captions/caption_painter.h"
#include "captions/caption_source.h"
#include "captions/caption_lines.h"
#include "captions/caption_texture.h"
#include "captions/word_filter.h"
#include "common/constants.h"
#include "support/obs_fixture.h"

namespace {

constexpr double kFrameNs = 1e9 / 30.0;
constexpr int kWidth = 1536;
constexpr int kHeight = 240;

// Two captions of a typical length, alternated so that every change is one;
// and the longest caption shown (500 code units, wrapped onto many lines).
const QString kCaptions[] = {
	QStringLiteral("Welcome back to the stream, today we are looking at the new release together"),
	QStringLiteral("and afterwards we answer the questions you sent in during the week, so stay"),
};

QString longCaption()
{
	QString text;
	while (text.size() < Parlanta::kMaxCaptionLength)
		text += kCaptions[0] + QLatin1Char(' ');
	return text.left(Parlanta::kMaxCaptionLength);
}

OBSDataAutoRelease settingsFor(const QString &text)
{
	OBSDataAutoRelease settings = obs_data_create();
	CaptionLook look;
	look.text = text;
	look.bgColor = QColor(0, 0, 0, 160);
	look.writeTo(settings);
	obs_data_set_int(settings, "width", kWidth);
	obs_data_set_int(settings, "height", kHeight);
	return settings;
}

// The graphics context is held for the whole run, as the host's render thread
// holds it; the source's own enter and leave then only count references.
struct Graphics {
	Graphics() { obs_enter_graphics(); }
	~Graphics() { obs_leave_graphics(); }
};

void BM_CaptionPaint(benchmark::State &state)
{
	CaptionLook look;
	look.bgColor = QColor(0, 0, 0, 160);
	const QString longText = longCaption();
	CaptionPainter painter;
	int i = 0;
	for (auto _ : state) {
		look.text = state.range(0) ? longText : kCaptions[i++ % 2];
		benchmark::DoNotOptimize(painter.paint(look, QSize(kWidth, kHeight)).image);
	}
}
BENCHMARK(BM_CaptionPaint)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMicrosecond);

// Before: the change painted and uploaded where the host applies it.
void BM_CaptionChangePaintedInPlace(benchmark::State &state)
{
	CaptionLook look;
	look.bgColor = QColor(0, 0, 0, 160);
	const QString longText = longCaption();
	CaptionPainter painter;
	CaptionTexture texture;
	Graphics graphics;
	int i = 0;
	for (auto _ : state) {
		look.text = state.range(0) ? longText : kCaptions[i++ % 2];
		texture.upload(painter.paint(look, QSize(kWidth, kHeight)));
	}
	gs_flush();
}
BENCHMARK(BM_CaptionChangePaintedInPlace)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMicrosecond);

void waitShown(const CaptionSource &source)
{
	while (!source.isShown())
		std::this_thread::yield();
}

// Now: the video thread's part of a change, taking the settings. The painting
// thread's part is timed apart (without the graphics context held here, which
// that thread takes for its upload).
void BM_CaptionChange(benchmark::State &state)
{
	const OBSDataAutoRelease settings[] = {settingsFor(kCaptions[0]), settingsFor(kCaptions[1])};
	const OBSDataAutoRelease longSettings = settingsFor(longCaption());
	CaptionSource source(settings[0]);
	int i = 0;
	for (auto _ : state) {
		obs_data_t *next = state.range(0) ? longSettings.Get() : settings[i++ % 2].Get();
		const auto began = std::chrono::steady_clock::now();
		source.update(next);
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
		waitShown(source);
	}
}
// Timed by hand, the waits left out (its CPU time includes them); a fixed
// count, as the timed part is short beside the waits.
constexpr int kWaitedIterations = 400;
BENCHMARK(BM_CaptionChange)
	->Arg(0)
	->Arg(1)
	->ArgName("long")
	->Iterations(kWaitedIterations)
	->UseManualTime()
	->Unit(benchmark::kMicrosecond);

// The change from its settings to the texture that the next frame draws.
void BM_CaptionChangeUntilShown(benchmark::State &state)
{
	const OBSDataAutoRelease settings[] = {settingsFor(kCaptions[0]), settingsFor(kCaptions[1])};
	const OBSDataAutoRelease longSettings = settingsFor(longCaption());
	CaptionSource source(settings[0]);
	int i = 0;
	for (auto _ : state) {
		source.update(state.range(0) ? longSettings.Get() : settings[i++ % 2].Get());
		waitShown(source);
	}
}
BENCHMARK(BM_CaptionChangeUntilShown)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CaptionRender(benchmark::State &state)
{
	const OBSDataAutoRelease settings = settingsFor(kCaptions[0]);
	CaptionSource source(settings);
	waitShown(source);
	Graphics graphics;
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	int frame = 0;
	gs_texrender_begin(target, kWidth, kHeight);
	gs_ortho(0.0f, float(kWidth), 0.0f, float(kHeight), -100.0f, 100.0f);
	for (auto _ : state) {
		source.render();
		// Now and then the GPU catches up, as it does between the host's frames.
		if (++frame % 64 == 0) {
			state.PauseTiming();
			gs_texrender_end(target);
			gs_flush();
			gs_texrender_reset(target);
			gs_texrender_begin(target, kWidth, kHeight);
			gs_ortho(0.0f, float(kWidth), 0.0f, float(kHeight), -100.0f, 100.0f);
			state.ResumeTiming();
		}
	}
	gs_texrender_end(target);
	gs_texrender_destroy(target);
}
BENCHMARK(BM_CaptionRender)->Unit(benchmark::kMicrosecond);

// A blank caption source, as every language's is between its captions: no draw call.
void BM_CaptionRenderBlank(benchmark::State &state)
{
	const OBSDataAutoRelease settings = settingsFor(QString());
	CaptionSource source(settings);
	waitShown(source);
	Graphics graphics;
	for (auto _ : state)
		source.render();
}
BENCHMARK(BM_CaptionRenderBlank)->Unit(benchmark::kMicrosecond);

// A streamer's filter list of a thousand entries (words and a few phrases,
// some in scripts without spaces) on every caption: what the caption path
// pays for the filter, with one word of the caption filtered.
WordFilter thousandEntryFilter()
{
	QStringList entries;
	for (int i = 0; i < 1000; ++i) {
		QString word;
		for (int n = i + 1; n > 0; n /= 26)
			word += QChar(u'a' + n % 26);
		entries << (i % 50 == 0   ? word + QStringLiteral(" ") + word
			    : i % 97 == 0 ? QStringLiteral("笨%1").arg(i)
					  : word + QStringLiteral("x"));
	}
	entries << QStringLiteral("release");
	return WordFilter(entries, WordFilter::Mode::Mask);
}

void BM_WordFilter(benchmark::State &state)
{
	const WordFilter filter = thousandEntryFilter();
	int i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(filter.apply(kCaptions[i++ % 2]));
}
BENCHMARK(BM_WordFilter)->Unit(benchmark::kMicrosecond);

// Cutting a caption into pages of the set lines, as each shown caption is.
void BM_CaptionPages(benchmark::State &state)
{
	const CaptionStyle style;
	const QString text = state.range(0) ? longCaption() : kCaptions[0] + QLatin1Char(' ') + kCaptions[1];
	for (auto _ : state)
		benchmark::DoNotOptimize(CaptionLines::pages(text, style, kWidth));
}
BENCHMARK(BM_CaptionPages)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMicrosecond);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs) {
			const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
			if (run.skipped || !(run.run_type == Run::RT_Iteration || median))
				continue;
			// Reported in microseconds.
			realNs[run.run_name.str()] = run.GetAdjustedRealTime() * 1e3;
			cpuNs[run.run_name.str()] = run.GetAdjustedCPUTime() * 1e3;
		}
		ConsoleReporter::ReportRuns(runs);
	}

	std::map<std::string, double> realNs;
	std::map<std::string, double> cpuNs;
};

}

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	if (!ObsFixture::start() || !ObsFixture::hasVideo()) {
		std::fprintf(stderr, "bench_captions: no host video (OpenGL) on this display\n");
		return 1;
	}
	SummaryReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::printf("\nAgainst a %.1f ms frame at 30 fps:\n", kFrameNs / 1e6);
	for (const auto &[name, ns] : reporter.realNs)
		std::printf("  %-26s %9.1f us wall, %9.1f us CPU  (%.4f of a frame)\n", name.c_str(), ns / 1e3,
			    reporter.cpuNs[name] / 1e3, ns / kFrameNs);
	std::printf("Goals: a caption change under 100 us of the video thread (BM_CaptionChange; "
		    "BM_CaptionChangePaintedInPlace is the whole change on that thread), a frame's video_render "
		    "under 50 us, a blank one's no draw call, a thousand filtered words under 1 ms of a caption "
		    "(BM_WordFilter).\n");
	ObsFixture::stop();
	return 0;
}
