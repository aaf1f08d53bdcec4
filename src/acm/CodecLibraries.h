// SPDX-License-Identifier: MIT
// The codec libraries the codec layer calls (FFmpeg's libavutil, libavcodec, libavformat and
// libswresample, and LAME), opened at their first use (platform/sys/LazyLibrary.h): a command
// that converts nothing never loads them, nor the hundred libraries they bring. Every function
// of them that code of namespace fonora::acm calls is in this one table, under its own name
// and with its header's type, so that the calls read as calls of the libraries; the
// libraries are not linked, so a function missing here fails the link. Their headers come in
// through this one.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include "platform/sys/LazyLibrary.h"

namespace fonora::acm {

// The file names come from the build (the libraries it found, by their SONAME).
inline TLazyLibrary kAvutilLibrary{FONORA_SONAME_AVUTIL};
inline TLazyLibrary kAvcodecLibrary{FONORA_SONAME_AVCODEC};
inline TLazyLibrary kAvformatLibrary{FONORA_SONAME_AVFORMAT};
inline TLazyLibrary kSwresampleLibrary{FONORA_SONAME_SWRESAMPLE};
inline TLazyLibrary kLameLibrary{FONORA_SONAME_MP3LAME};

FONORA_LAZY_FUNCTION(kAvutilLibrary, av_audio_fifo_alloc);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_audio_fifo_free);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_audio_fifo_read);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_audio_fifo_size);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_audio_fifo_write);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_channel_layout_copy);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_channel_layout_default);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_channel_layout_from_mask);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_channel_layout_uninit);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_dict_free);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_dict_set);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_dict_set_int);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_frame_alloc);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_frame_free);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_frame_get_buffer);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_frame_make_writable);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_frame_unref);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_free);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_freep);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_get_bytes_per_sample);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_malloc);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_mallocz);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_opt_find);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_opt_set);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_sample_fmt_is_planar);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_samples_alloc_array_and_samples);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_strerror);
FONORA_LAZY_FUNCTION(kAvutilLibrary, av_version_info);

FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_packet_alloc);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_packet_free);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_packet_rescale_ts);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_packet_unref);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_parser_close);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_parser_init);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, av_parser_parse2);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_alloc_context3);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_find_decoder_by_name);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_find_encoder_by_name);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_free_context);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_open2);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_parameters_from_context);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_parameters_to_context);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_receive_frame);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_receive_packet);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_send_frame);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_send_packet);
FONORA_LAZY_FUNCTION(kAvcodecLibrary, avcodec_version);

FONORA_LAZY_FUNCTION(kAvformatLibrary, av_find_best_stream);
FONORA_LAZY_FUNCTION(kAvformatLibrary, av_interleaved_write_frame);
FONORA_LAZY_FUNCTION(kAvformatLibrary, av_read_frame);
FONORA_LAZY_FUNCTION(kAvformatLibrary, av_write_trailer);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_alloc_context);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_alloc_output_context2);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_close_input);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_find_stream_info);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_free_context);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_new_stream);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_open_input);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avformat_write_header);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avio_alloc_context);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avio_context_free);
FONORA_LAZY_FUNCTION(kAvformatLibrary, avio_flush);

FONORA_LAZY_FUNCTION(kSwresampleLibrary, swr_alloc_set_opts2);
FONORA_LAZY_FUNCTION(kSwresampleLibrary, swr_convert);
FONORA_LAZY_FUNCTION(kSwresampleLibrary, swr_free);
FONORA_LAZY_FUNCTION(kSwresampleLibrary, swr_get_out_samples);
FONORA_LAZY_FUNCTION(kSwresampleLibrary, swr_init);

FONORA_LAZY_FUNCTION(kLameLibrary, lame_close);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_init);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_in_samplerate);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_out_samplerate);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_num_channels);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_mode);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_VBR);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_brate);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_set_bWriteVbrTag);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_init_params);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_encode_buffer);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_encode_buffer_interleaved);
FONORA_LAZY_FUNCTION(kLameLibrary, lame_encode_flush);

}  // namespace fonora::acm
