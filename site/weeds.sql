-- A handful of common weeds for the weed search: scientific, Japanese and American names, Bayer code, page address.
INSERT INTO "雑草" ("学名", "和名", "米名", "BAYER", "HTML2") VALUES
  ('Digitaria ciliaris', 'メヒシバ', 'southern crabgrass', 'DIGSP', 'https://gd.eppo.int/taxon/DIGSP'),
  ('Echinochloa crus-galli', 'イヌビエ', 'barnyardgrass', 'ECHCG', 'https://gd.eppo.int/taxon/ECHCG'),
  ('Eleusine indica', 'オヒシバ', 'goosegrass', 'ELEIN', 'https://gd.eppo.int/taxon/ELEIN'),
  ('Setaria viridis', 'エノコログサ', 'green foxtail', 'SETVI', 'https://gd.eppo.int/taxon/SETVI'),
  ('Poa annua', 'スズメノカタビラ', 'annual bluegrass', 'POAAN', 'https://gd.eppo.int/taxon/POAAN'),
  ('Cyperus rotundus', 'ハマスゲ', 'purple nutsedge', 'CYPRO', 'https://gd.eppo.int/taxon/CYPRO'),
  ('Portulaca oleracea', 'スベリヒユ', 'common purslane', 'POROL', 'https://gd.eppo.int/taxon/POROL'),
  ('Chenopodium album', 'シロザ', 'common lambsquarters', 'CHEAL', 'https://gd.eppo.int/taxon/CHEAL'),
  ('Amaranthus retroflexus', 'アオゲイトウ', 'redroot pigweed', 'AMARE', 'https://gd.eppo.int/taxon/AMARE'),
  ('Stellaria media', 'コハコベ', 'common chickweed', 'STEME', 'https://gd.eppo.int/taxon/STEME'),
  ('Commelina communis', 'ツユクサ', 'Asiatic dayflower', 'COMCO', 'https://gd.eppo.int/taxon/COMCO'),
  ('Ambrosia artemisiifolia', 'ブタクサ', 'common ragweed', 'AMBEL', 'https://gd.eppo.int/taxon/AMBEL'),
  ('Taraxacum officinale', 'セイヨウタンポポ', 'common dandelion', 'TAROF', 'https://gd.eppo.int/taxon/TAROF');
