// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QString>

#include <onnxruntime_cxx_api.h>

// The one onnxruntime environment of the service, with one pool of threads that
// every loaded model shares, so that the service's CPU use is bounded by one
// number however many models and sessions run.
class OnnxEnvironment {
public:
	// Sets the pool's size; takes effect only before the first instance() call.
	static void configure(int threads);
	static OnnxEnvironment &instance();

	// How a model's input shapes vary from run to run, which decides how its
	// working memory is kept between runs.
	enum class Inputs {
		// One shape every run (Whisper's encoder: a 30 s window): the
		// tensors of one run are kept for the next in an arena, which holds
		// nothing else.
		FixedShape,
		// Shapes that change with every run (a decoder's growing cache, a
		// sentence's phonemes): tensors are allocated and freed each run, as
		// an arena would keep the largest of every size it was ever asked for.
		VaryingShape,
	};

	Ort::Env &env() { return environment; }
	// Options for a new session on the shared pool.
	Ort::SessionOptions sessionOptions(Inputs inputs) const;
	// Opens a model file; empty, with the reason in error, when it cannot.
	std::unique_ptr<Ort::Session> open(const QString &path, Inputs inputs, QString *error);
	int threads() const { return poolThreads; }

private:
	explicit OnnxEnvironment(int threads);
	static Ort::ThreadingOptions threadingOptions(int threads);

	int poolThreads;
	Ort::Env environment;
};
