<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>murmova::CMediaControls</name>
    <message>
        <source>Murmova — 聞いています</source>
        <translation>Murmova — listening</translation>
    </message>
    <message>
        <source>Murmova — 一時停止中</source>
        <translation>Murmova — paused</translation>
    </message>
</context>
<context>
    <name>murmova::CMurmovaDlg</name>
    <message>
        <source>Murmova(ムルモヴァ)</source>
        <translation>Murmova</translation>
    </message>
    <message>
        <source>録音ミキサーが見つかりません。
pavucontrol をインストールしてください。</source>
        <translation>No recording mixer was found.
Please install pavucontrol.</translation>
    </message>
    <message>
        <source>サウンドデバイスを待っています…</source>
        <translation>Waiting for the sound device…</translation>
    </message>
    <message>
        <source>一時停止中 — 再生キーで再開</source>
        <translation>Paused — press play to resume</translation>
    </message>
    <message>
        <source>話した速さの何倍で再生するか</source>
        <translation>How many times as fast as spoken it plays</translation>
    </message>
    <message>
        <source>再生する回数。∞ は次の録音まで、S と X は回ごとに速く</source>
        <translation>How often it plays: ∞ until the next phrase; S and X faster each time</translation>
    </message>
    <message>
        <source>秒単位</source>
        <translation>In seconds</translation>
    </message>
    <message>
        <source>高いほど小さな声で録音が始まります</source>
        <translation>Higher starts at a quieter voice</translation>
    </message>
    <message>
        <source>パーセント単位</source>
        <translation>In percent</translation>
    </message>
    <message>
        <source>話している間点灯します</source>
        <translation>Lights while you speak</translation>
    </message>
    <message>
        <source>録音を再生している間点灯します</source>
        <translation>Lights while your phrase plays back</translation>
    </message>
    <message>
        <source>サウンドサーバーが動いていません</source>
        <translation>no sound server is running</translation>
    </message>
    <message>
        <source>サウンドサーバーが入力ストリームを拒否しました</source>
        <translation>the sound server refused the input stream</translation>
    </message>
    <message>
        <source>サウンドサーバーが出力ストリームを拒否しました</source>
        <translation>the sound server refused the output stream</translation>
    </message>
    <message>
        <source>録音デバイスが見つかりません</source>
        <translation>no sound input device was found</translation>
    </message>
    <message>
        <source>再生デバイスが見つかりません</source>
        <translation>no sound output device was found</translation>
    </message>
    <message>
        <source>録音を開始できませんでした</source>
        <translation>the sound input could not be started</translation>
    </message>
    <message>
        <source>再生を開始できませんでした</source>
        <translation>the sound output could not be started</translation>
    </message>
    <message>
        <source>パラメーターがありません</source>
        <translation>the parameters are missing</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>聞いています</source>
        <translation>Listening again</translation>
    </message>
    <message>
        <source>周りの音が大きすぎます — 感度を下げてください</source>
        <translation>The room is too loud — lower Sensitivity</translation>
    </message>
</context>
<context>
    <name>murmova::Resources</name>
    <message>
        <source>サウンドデバイスの初期化に失敗しました。
アプリケーションを終了します。</source>
        <translation>The sound device could not be initialized.
The application will now exit.</translation>
    </message>
</context>
<context>
    <name>murmova::Skin</name>
    <message>
        <source>録音中</source>
        <comment>RECORDING_CAPTION</comment>
        <translation>Recording</translation>
    </message>
    <message>
        <source>再生中</source>
        <comment>PLAYBACK_CAPTION</comment>
        <translation>Playback</translation>
    </message>
    <message>
        <source>音量</source>
        <comment>VOLUME_LABEL</comment>
        <translation>Volume</translation>
    </message>
    <message>
        <source>速度</source>
        <comment>SPEED_LABEL</comment>
        <translation>Speed</translation>
    </message>
    <message>
        <source>倍</source>
        <comment>SPEED_UNIT</comment>
        <translation>×</translation>
    </message>
    <message>
        <source>回数</source>
        <comment>REPEAT_LABEL</comment>
        <translation>Repeat</translation>
    </message>
    <message>
        <source>回</source>
        <comment>REPEAT_UNIT</comment>
        <translation>×</translation>
    </message>
    <message>
        <source>間隔</source>
        <comment>INTERVAL_LABEL</comment>
        <translation>Interval</translation>
    </message>
    <message>
        <source>秒</source>
        <comment>INTERVAL_UNIT</comment>
        <translation>s</translation>
    </message>
    <message>
        <source>感度</source>
        <comment>THRESHOLD_LABEL</comment>
        <translation>Sensitivity</translation>
    </message>
    <message>
        <source>右クリックで初期値に戻ります</source>
        <comment>HINT</comment>
        <translation>Right-click resets a value to its default</translation>
    </message>
    <message>
        <source>終了</source>
        <comment>EXIT_TEXT</comment>
        <translation>Exit</translation>
    </message>
    <message>
        <source>録音設定</source>
        <comment>SETTINGS_TEXT</comment>
        <translation>Recording settings</translation>
    </message>
</context>
</TS>
